#include "passphrase.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fileio/reading.h"
#include "terminal.h"

namespace qv::cli {

namespace {

// Longer lines are refused without being read further; the limit only bounds the buffer.
constexpr std::size_t lineLimit = 4096;

// A line read ends at its line feed; a carriage return before it is no part of it either.
void dropCarriageReturn(Line& line, Buffer& into)
{
    if (line.length > 0 && into.data()[line.length - 1] == '\r')
        into.data()[--line.length] = 0;
}

}  // namespace

Line readLine(int fd, Buffer& into, std::size_t limit)
{
    Line line;
    for (;;) {
        unsigned char c = 0;
        const std::int64_t r = fileio::readSome(fd, &c, 1);
        if (r < 0) {
            line.status = Line::Status::Failed;
            line.error = errno;
            return line;
        }
        if (r == 0 || c == '\n')
            break;
        if (line.length == limit) {
            line.status = Line::Status::TooLong;
            return line;
        }
        into.data()[line.length++] = c;
    }
    dropCarriageReturn(line, into);
    return line;
}

namespace {

// The first line of a regular file, read in blocks rather than a byte at a time: what follows the
// line is nobody's input, so reading past it costs nothing but is wiped at once. Same result as
// readLine.
Line readFirstLine(int fd, Buffer& into, std::size_t limit)
{
    Line line;
    std::size_t filled = 0;
    const void* end = nullptr;
    // One byte past the limit tells a line of limit bytes, ended there, from a longer one.
    while (end == nullptr && filled < limit + 1) {
        const std::int64_t r = fileio::readSome(fd, into.data() + filled, limit + 1 - filled);
        if (r < 0) {
            line.status = Line::Status::Failed;
            line.error = errno;
            wipe(into.data(), filled);
            return line;
        }
        if (r == 0)
            break;
        end = std::memchr(into.data() + filled, '\n', static_cast<std::size_t>(r));
        filled += static_cast<std::size_t>(r);
    }
    if (end == nullptr && filled > limit) {
        line.status = Line::Status::TooLong;
        return line;
    }
    line.length
        = end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - into.data()) : filled;
    wipe(into.data() + line.length, filled - line.length); // the line feed and what came after it
    dropCarriageReturn(line, into);
    return line;
}

}  // namespace

bool getPassphrase(const Options& o, Buffer& key, const Reporter& report)
{
    key = Buffer(lineLimit + 1);
    Line line;
    std::string source;
    if (o.passphraseFile) {
        source = "'" + *o.passphraseFile + "'";
        const int fd = fileio::openForReading(*o.passphraseFile);
        if (fd < 0) {
            report.fileError({errno, "open", *o.passphraseFile});
            return false;
        }
        // Blocks only from a regular file: our own open of it has an offset of its own. A pipe or
        // terminal named here (/dev/stdin, a FIFO) may carry the data after the line, which must
        // stay where it is.
        fileio::FileKind kind;
        if (fileio::describe(fd, kind) && kind.regular)
            line = readFirstLine(fd, key, lineLimit);
        else
            line = readLine(fd, key, lineLimit);
        fileio::closeDescriptor(fd);
    } else if (o.passphraseFd) {
        source = "descriptor " + std::to_string(*o.passphraseFd);
        line = readLine(*o.passphraseFd, key, lineLimit);
    } else {
        Terminal terminal;
        if (!terminal.available()) {
            report.line("no terminal to ask for the passphrase: use --passphrase-file or --passphrase-fd");
            return false;
        }
        source = "the terminal";
        line = terminal.ask("Passphrase: ", key, lineLimit);
        if (line.status == Line::Status::Ok && o.command == Command::Seal) {
            Buffer again(lineLimit + 1);
            const Line second = terminal.ask("Repeat passphrase: ", again, lineLimit);
            if (second.status != Line::Status::Ok || second.length != line.length ||
                std::memcmp(key.data(), again.data(), line.length) != 0) {
                report.line("the two passphrases differ");
                return false;
            }
        }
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
