#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "fileio/output.h"

namespace qv::cli {

namespace {

// The terminal whose echo a prompt turned off, and how it was before. Set only while the
// prompt waits, so that a signal handler can put it back.
std::atomic<int> quietTty{-1};
termios ttyBefore{};

}  // namespace

Terminal::Terminal()
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    in_ = out_ = tty;
}

Terminal::~Terminal()
{
    if (in_ >= 0)
        ::close(static_cast<int>(in_));
}

Line Terminal::ask(const char* prompt, Buffer& into, std::size_t limit)
{
    const int tty = static_cast<int>(in_);
    termios before{};
    const bool isTerm = ::tcgetattr(tty, &before) == 0;
    if (isTerm) {
        ttyBefore = before;
        quietTty.store(tty);
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // The prompt only once nothing typed can show any more.
    fileio::writeAll(tty, prompt, std::strlen(prompt));
    const Line line = readLine(tty, into, limit);
    if (isTerm)
        restoreTerminal();
    fileio::writeAll(tty, "\n", 1);
    return line;
}

void restoreTerminal() noexcept
{
    const int tty = quietTty.exchange(-1);
    if (tty >= 0)
        ::tcsetattr(tty, TCSAFLUSH, &ttyBefore);
}

}  // namespace qv::cli
