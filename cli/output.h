// Where a result goes: standard output, or OUT, through fileio. OUT naming standard output
// (`-`, /dev/stdout, /proc/self/fd/1) is standard output as it stands, append mode and all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/output.h"
#include "options.h"

namespace qv::cli {

class Output {
public:
    // input: the file the result is read from, so that writing the result never overwrites it
    // while it is still being read.
    Output(const Options& o, int stdoutFd, const fileio::FileId& input)
        : options_(o), stdoutFd_(stdoutFd), input_(input) {}

    bool open();
    bool write(const void* data, std::size_t n);
    // Everything is written and checked: OUT gets the result now.
    bool commit();
    // Bytes reach the destination as they are written (a pipe, a terminal, a FIFO, a device): a
    // refusal must be decided before the first write.
    bool streams() const noexcept { return file_.streams(); }
    // The reader of standard output went away (`| head`): end quietly, as cat does.
    bool readerGone() const noexcept { return error_.code == EPIPE && toStdout_; }
    bool toTerminal() const;
    const fileio::Error& error() const noexcept { return error_; }

private:
    const Options& options_;
    int stdoutFd_;
    fileio::FileId input_;
    bool toStdout_ = false;
    fileio::ReplacingFile file_;
    fileio::Error error_;
};

}  // namespace qv::cli
