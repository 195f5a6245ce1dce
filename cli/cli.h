// quietvault-cli: seals and opens envelopes for scripts, terminals and mail filters.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1;  // bad data, a file that cannot be read or written
inline constexpr int exitUsage = 2;

// The whole program over three descriptors, so tests can run it in process. args excludes the
// program's name. Data goes only to out; messages only to err.
int run(const std::vector<std::string>& args, int in, int out, int err);

}  // namespace qv::cli
