#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "fileio/reading.h"
#include "seal/buffer.h"

namespace qv::cli {

namespace {

// Where needle starts in the n bytes at base, or nullptr.
const char* findBytes(const char* base, std::size_t n, std::string_view needle)
{
    const std::string_view hay(base, n);
    const std::size_t at = hay.find(needle);
    return at == std::string_view::npos ? nullptr : base + at;
}

// The last line feed in the n bytes at base, or nullptr.
const char* lastNewline(const char* base, std::size_t n)
{
    const std::string_view hay(base, n);
    const std::size_t at = hay.rfind('\n');
    return at == std::string_view::npos ? nullptr : base + at;
}

// A stream as a reader sees its text: after a UTF-16 byte order mark, each code unit as one byte
// (envelope.h), so that what is spooled is the text the envelope is found in.
class StreamText {
public:
    explicit StreamText(int fd) : fd_(fd) {}

    // Up to n bytes of text (n at most ioChunk): the count, 0 at the end, -1 with errno set.
    std::int64_t read(unsigned char* dst, std::size_t n)
    {
        if (!started_ && !start())
            return -1;
        if (held_ > 0) {
            const std::size_t k = std::min(held_, n);
            std::memcpy(dst, head_, k);
            std::memmove(head_, head_ + k, held_ - k);
            held_ -= k;
            return static_cast<std::int64_t>(k);
        }
        if (!wide_)
            return fileio::readSome(fd_, dst, n);
        for (;;) {
            const std::size_t room = 2 * std::min(n, ioChunk);
            std::size_t total = odd_ ? 1 : 0;
            const std::int64_t got = fileio::readSome(fd_, units_.data() + total, room - total);
            if (got <= 0)
                return got;  // a lone byte at the end is no unit
            total += static_cast<std::size_t>(got);
            const unsigned char* u = units_.data();
            for (std::size_t i = 0; i < total / 2; ++i)
                dst[i] = narrowUnit(little_ ? u[2 * i] | (u[2 * i + 1] << 8) : (u[2 * i] << 8) | u[2 * i + 1]);
            odd_ = total % 2 != 0;
            if (odd_)
                units_.data()[0] = u[total - 1];
            if (total / 2 > 0)
                return static_cast<std::int64_t>(total / 2);
        }
    }

private:
    // The first two bytes tell the encoding; they are text when they are no byte order mark.
    bool start()
    {
        started_ = true;
        while (held_ < byteOrderMark) {
            const std::int64_t got = fileio::readSome(fd_, head_ + held_, byteOrderMark - held_);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            held_ += static_cast<std::size_t>(got);
        }
        if (held_ == byteOrderMark && ((head_[0] == 0xFF && head_[1] == 0xFE) || (head_[0] == 0xFE && head_[1] == 0xFF))) {
            wide_ = true;
            little_ = head_[0] == 0xFF;
            held_ = 0;
            units_ = Buffer(2 * ioChunk);
        }
        return true;
    }

    int fd_;
    bool started_ = false;
    unsigned char head_[byteOrderMark] = {};
    std::size_t held_ = 0;
    bool wide_ = false;
    bool little_ = false;
    Buffer units_;
    bool odd_ = false;
};

}  // namespace

Input::~Input()
{
    if (owned_)
        fileio::closeDescriptor(fd_);
}

void Input::releaseIfWaitedFor(bool waited)
{
    if (!waited || fd_ < 0)
        return;
    if (owned_)
        fileio::closeDescriptor(std::exchange(fd_, -1));
    else
        fileio::releaseDescriptor(fd_);
    owned_ = false;
}

bool Input::open(const Options& o, int stdinFd, const Reporter& report)
{
    if (o.fromStdin()) {
        fd_ = stdinFd;
        name_ = "standard input";
    } else {
        name_ = *o.input;
        fd_ = fileio::openForReading(name_);
        if (fd_ < 0) {
            report.fileError({errno, "open", name_});
            return false;
        }
        owned_ = true;
    }
    fileio::FileKind kind;
    if (!fileio::describe(fd_, kind)) {
        report.fileError({errno, "read", name_});
        return false;
    }
    if (kind.directory) {
        report.fileError({EISDIR, "read", name_});
        return false;
    }
    regular_ = kind.regular;
    size_ = kind.size;
    markStart();
    return true;
}

void Input::markStart()
{
    if (!regular_)
        return;
    start_ = fileio::currentOffset(fd_);
}

std::size_t FileSource::readAt(std::uint64_t pos, unsigned char* dst, std::size_t n)
{
    std::size_t total = 0;
    while (total < n) {
        const std::int64_t r = fileio::readAt(fd_, base_ + pos + total, dst + total, n - total);
        if (r < 0) {
            int none = 0;
            error_.compare_exchange_strong(none, errno);  // the first error is the one told
            break;
        }
        if (r == 0)
            break;
        total += static_cast<std::size_t>(r);
    }
    return total;
}

std::optional<std::uint64_t> FileSource::sharedSize()
{
    fileio::FileKind kind;
    if (!fileio::describe(fd_, kind) || !kind.regular)
        return std::nullopt;
    return kind.size > base_ ? kind.size - base_ : 0;
}

bool spoolEnvelope(int fd, fileio::Temporary& spool, fileio::Error& error)
{
    // The begin tag's line up to the tag is kept for its quote prefix, within this limit; a
    // longer line keeps only its last bytes.
    constexpr std::size_t lineKeep = 4096;
    std::size_t readSize = pipeChunk;
    Buffer window(lineKeep + maxBeginTagBytes + readSize);
    StreamText text(fd);
    std::size_t held = 0;  // bytes at the window's start carried over from the last read
    bool copying = false;  // the begin tag was found: everything goes to the spool
    std::size_t written = 0;  // of the bytes at the window's start, those already in the spool
    bool ended = false;
    bool grow = false; // the last read filled its room: more may come at once
    while (!ended) {
        if (grow) {
            readSize = ioChunk;
            window.grow(lineKeep + maxBeginTagBytes + readSize); // the bytes held stay
        }
        // One read at a time: the writer may keep the pipe open after the envelope.
        const std::int64_t got = text.read(window.data() + held, readSize);
        if (got < 0) {
            error = {errno, "read", "standard input"};
            return false;
        }
        grow = static_cast<std::size_t>(got) == readSize && readSize < ioChunk;
        std::size_t n = held + static_cast<std::size_t>(got);
        ended = got == 0;
        if (const void* zero = std::memchr(window.data() + held, 0, static_cast<std::size_t>(got))) {
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - window.data());
            ended = true;  // the text ends at its first zero byte
        }
        const auto* base = window.chars();
        std::size_t from = 0;  // where this round's search starts
        if (!copying) {
            const std::optional<TagMatch> tag = findBeginTag(window.data(), n, !ended);
            if (!tag) {
                // Keep the tail that may hold the start of a tag or of its line.
                std::size_t keep = std::min(n, lineKeep + maxBeginTagBytes - 1);
                if (const char* nl = lastNewline(base + (n - keep), keep))
                    keep = static_cast<std::size_t>(base + n - nl - 1);
                std::memmove(window.data(), window.data() + (n - keep), keep);
                held = keep;
                continue;
            }
            const std::size_t at = tag->at;
            std::size_t lineStart = 0;
            if (const char* nl = lastNewline(base, at))
                lineStart = static_cast<std::size_t>(nl - base) + 1;
            std::memmove(window.data(), window.data() + lineStart, n - lineStart);
            n -= lineStart;
            from = at - lineStart + tag->length;
            copying = true;
            written = 0;
        }
        // Look for the end tag in what is new, and in the few bytes before it that a tag may
        // straddle; the bytes kept back were already written.
        const char* end = findBytes(base + from, n - from, endTag);
        const std::size_t stop = end != nullptr ? static_cast<std::size_t>(end - base) + endTag.size() : n;
        if (stop > written && !spool.write(window.data() + written, stop - written)) {
            error = spool.error();
            return false;
        }
        if (end != nullptr)
            break;
        const std::size_t keep = std::min(n, endTag.size() - 1);
        std::memmove(window.data(), window.data() + (n - keep), keep);
        held = written = keep;
    }
    return true;
}

}  // namespace qv::cli
