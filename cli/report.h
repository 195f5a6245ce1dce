// Messages on standard error, each starting with the program's name.
#pragma once

#include <string_view>

#include "fileio/output.h"
#include "seal/messages.h"

namespace qv::cli {

inline constexpr std::string_view programName = "quietvault-cli";

class Reporter {
public:
    explicit Reporter(int fd) : fd_(fd) {}
    // The format's own failures, worded as the desktop program words them: "caption: text".
    void failure(const Failure& f) const;
    // A file that cannot be opened, read or written, with the system's reason.
    void fileError(const fileio::Error& e) const { line(e.message()); }
    void line(std::string_view text) const;
    void raw(std::string_view text) const;
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace qv::cli
