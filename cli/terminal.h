// Asking a person: one line from the terminal (POSIX: the controlling terminal; Windows: the
// console) with the echo off, given back on every way out, signals and Ctrl+C included. One
// interface, implemented in terminal_posix.cpp and terminal_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seal/buffer.h"

namespace qv::cli {

struct Line {
    enum class Status { Ok, TooLong, Failed } status = Status::Ok;
    std::size_t length = 0;
    int error = 0;  // errno, for Failed
};

// The first line from fd, read a byte at a time so that nothing after it is consumed; a carriage
// return before the line feed is dropped. Longer than limit bytes: TooLong, without reading on.
Line readLine(int fd, Buffer& into, std::size_t limit);

class Terminal {
public:
    Terminal();  // opens the terminal, if there is one
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool available() const noexcept { return in_ != -1; }
    // Shows prompt and reads a line with the echo off, as UTF-8, into into (at most limit bytes).
    Line ask(const char* prompt, Buffer& into, std::size_t limit);

private:
    std::intptr_t in_ = -1;   // a descriptor on POSIX, a console handle on Windows
    std::intptr_t out_ = -1;
};

// Async-signal-safe: gives the terminal its echo back if a prompt had turned it off. For what
// ends the program at a prompt (Ctrl-C, Ctrl-\ or Ctrl+Break, a hang-up).
void restoreTerminal() noexcept;

}  // namespace qv::cli
