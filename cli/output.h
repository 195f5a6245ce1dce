// Where a result goes: standard output, or OUT replaced safely (fileio).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/output.h"
#include "options.h"

namespace qv::cli {

class Output {
public:
    Output(const Options& o, int stdoutFd) : options_(o), stdoutFd_(stdoutFd) {}

    bool open();
    bool write(const void* data, std::size_t n);
    // Everything is written: OUT is replaced now. Standard output needs nothing more.
    bool commit();
    // The reader of standard output went away (`| head`): end quietly, as cat does.
    bool readerGone() const noexcept { return error_.code == EPIPE && options_.toStdout(); }
    bool toTerminal() const;
    const fileio::Error& error() const noexcept { return error_; }

private:
    const Options& options_;
    int stdoutFd_;
    fileio::ReplacingFile file_;
    fileio::Error error_;
};

}  // namespace qv::cli
