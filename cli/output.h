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
    // OUT is the input itself and not a regular file (a FIFO): it can be written only once the
    // input is let go of, or our own read end would take the result.
    bool waitsForInput() const noexcept { return file_.way() == fileio::Way::Held; }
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
