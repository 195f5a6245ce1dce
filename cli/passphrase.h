// Where the passphrase comes from: the first line of a file, of a descriptor, or the terminal.
#pragma once

#include "options.h"
#include "report.h"
#include "seal/buffer.h"

namespace qv::cli {

// Fills key with a zero-terminated passphrase of 5 to 56 bytes, or says why not and returns false.
bool getPassphrase(const Options& o, Buffer& key, const Reporter& report);

}  // namespace qv::cli
