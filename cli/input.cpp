#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "seal/buffer.h"

namespace qv::cli {

Input::~Input()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

bool Input::open(const Options& o, int stdinFd, const Reporter& report)
{
    if (o.fromStdin()) {
        fd_ = stdinFd;
        name_ = "standard input";
    } else {
        name_ = *o.input;
        fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            report.fileError({errno, "open", name_});
            return false;
        }
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        report.fileError({errno, "read", name_});
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        report.fileError({EISDIR, "read", name_});
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    markStart();
    return true;
}

void Input::markStart()
{
    if (!regular_)
        return;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

std::size_t FileSource::readAt(std::uint64_t pos, unsigned char* dst, std::size_t n)
{
    std::size_t total = 0;
    while (total < n) {
        const ssize_t r = ::pread(fd_, dst + total, n - total, static_cast<off_t>(base_ + pos + total));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            if (error_ == 0)
                error_ = errno;
            break;
        }
        if (r == 0)
            break;
        total += static_cast<std::size_t>(r);
    }
    return total;
}

bool spoolEnvelope(int fd, fileio::Temporary& spool, fileio::Error& error)
{
    // The begin tag's line up to the tag is kept for its quote prefix, within this limit; a
    // longer line keeps only its last bytes.
    constexpr std::size_t lineKeep = 4096;
    Buffer window(lineKeep + beginTag.size() + ioChunk);
    std::size_t held = 0;  // bytes at the window's start carried over from the last read
    bool copying = false;  // the begin tag was found: everything goes to the spool
    std::size_t written = 0;  // of the bytes at the window's start, those already in the spool
    bool ended = false;
    while (!ended) {
        // One read at a time: the writer may keep the pipe open after the envelope.
        const ssize_t got = ::read(fd, window.data() + held, ioChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = {errno, "read", "standard input"};
            return false;
        }
        std::size_t n = held + static_cast<std::size_t>(got);
        ended = got == 0;
        if (const void* zero = std::memchr(window.data() + held, 0, static_cast<std::size_t>(got))) {
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - window.data());
            ended = true;  // the text ends at its first zero byte
        }
        const auto* base = window.chars();
        std::size_t from = 0;  // where this round's search starts
        if (!copying) {
            const void* tag = ::memmem(base, n, beginTag.data(), beginTag.size());
            if (tag == nullptr) {
                // Keep the tail that may hold the start of a tag or of its line.
                std::size_t keep = std::min(n, lineKeep + beginTag.size() - 1);
                if (const void* nl = ::memrchr(base + (n - keep), '\n', keep))
                    keep = static_cast<std::size_t>(base + n - static_cast<const char*>(nl) - 1);
                std::memmove(window.data(), window.data() + (n - keep), keep);
                held = keep;
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(tag) - base);
            std::size_t lineStart = 0;
            if (const void* nl = ::memrchr(base, '\n', at))
                lineStart = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
            std::memmove(window.data(), window.data() + lineStart, n - lineStart);
            n -= lineStart;
            from = at - lineStart + beginTag.size();
            copying = true;
            written = 0;
        }
        // Look for the end tag in what is new, and in the few bytes before it that a tag may
        // straddle; the bytes kept back were already written.
        const void* end = ::memmem(base + from, n - from, endTag.data(), endTag.size());
        const std::size_t stop = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - base) + endTag.size() : n;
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
