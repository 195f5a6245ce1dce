#include "passphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>


namespace qv::cli {

namespace {

// Longer lines are refused without being read further; the limit only bounds the buffer.
constexpr std::size_t lineLimit = 4096;

// The terminal whose echo a prompt turned off, and how it was before. Set only while the
// prompt waits, so that a signal handler can put it back.
std::atomic<int> quietTty{-1};
termios ttyBefore{};

struct Line {
    enum class Status { Ok, TooLong, Failed } status = Status::Ok;
    std::size_t length = 0;
    int error = 0;
};

// The first line from fd, read a byte at a time so that nothing after it is consumed.
Line readLine(int fd, Buffer& into)
{
    Line line;
    for (;;) {
        unsigned char c = 0;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            line.status = Line::Status::Failed;
            line.error = errno;
            return line;
        }
        if (r == 0 || c == '\n')
            break;
        if (line.length == lineLimit) {
            line.status = Line::Status::TooLong;
            return line;
        }
        into.data()[line.length++] = c;
    }
    if (line.length > 0 && into.data()[line.length - 1] == '\r')
        into.data()[--line.length] = 0;
    return line;
}

// Asks on the terminal with echo off; the echo comes back on every way out, signals included.
Line askTerminal(int tty, const char* prompt, Buffer& into)
{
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
    const Line line = readLine(tty, into);
    if (isTerm)
        restoreTerminal();
    fileio::writeAll(tty, "\n", 1);
    return line;
}

}  // namespace

void restoreTerminal() noexcept
{
    const int tty = quietTty.exchange(-1);
    if (tty >= 0)
        ::tcsetattr(tty, TCSAFLUSH, &ttyBefore);
}

bool getPassphrase(const Options& o, Buffer& key, const Reporter& report)
{
    key = Buffer(lineLimit + 1);
    Line line;
    std::string source;
    if (o.passphraseFile) {
        source = "'" + *o.passphraseFile + "'";
        const int fd = ::open(o.passphraseFile->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report.fileError({errno, "open", *o.passphraseFile});
            return false;
        }
        line = readLine(fd, key);
        ::close(fd);
    } else if (o.passphraseFd) {
        source = "descriptor " + std::to_string(*o.passphraseFd);
        line = readLine(*o.passphraseFd, key);
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty < 0) {
            report.line("no terminal to ask for the passphrase: use --passphrase-file or --passphrase-fd");
            return false;
        }
        source = "the terminal";
        line = askTerminal(tty, "Passphrase: ", key);
        if (line.status == Line::Status::Ok && o.command == Command::Seal) {
            Buffer again(lineLimit + 1);
            const Line second = askTerminal(tty, "Repeat passphrase: ", again);
            if (second.status != Line::Status::Ok || second.length != line.length ||
                std::memcmp(key.data(), again.data(), line.length) != 0) {
                ::close(tty);
                report.line("the two passphrases differ");
                return false;
            }
        }
        ::close(tty);
    }
    switch (line.status) {
    case Line::Status::Failed:
        report.line("cannot read the passphrase from " + source + ": " + std::strerror(line.error));
        return false;
    case Line::Status::TooLong:
        report.failure(msg::keyTooLong);
        return false;
    case Line::Status::Ok:
        break;
    }
    if (const Failure* failure = keyFailure(std::string_view(key.chars(), line.length))) {
        report.failure(*failure);
        return false;
    }
    return true;
}

}  // namespace qv::cli
