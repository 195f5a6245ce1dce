/*
 * Wraps the POSIX calls that open a file for reading, tell its kind and size, and read from it by
 * descriptor. Copying a path into a std::string may throw, so the functions that take one turn
 * that into ENOMEM and a failure. readSome moves the descriptor's own position, while readAt is
 * told where to read and leaves that position alone.
 */
#include "reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv::fileio {

int openForReading(std::string_view path) noexcept
{
    try {
        return ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

void closeDescriptor(int fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
}

// Points fd at /dev/null instead of closing it, so the number stays taken and a later open cannot
// be given it.
bool releaseDescriptor(int fd) noexcept
{
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0)
        return false;
    const bool ok = ::dup3(nothing, fd, 0) == fd;
    ::close(nothing);
    return ok;
}

bool describe(int fd, FileKind& kind) noexcept
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    kind.directory = S_ISDIR(st.st_mode);
    kind.regular = S_ISREG(st.st_mode);
    kind.size = kind.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool describePath(std::string_view path, FileKind& kind) noexcept
{
    struct stat st {};
    try {
        if (::stat(std::string(path).c_str(), &st) != 0)
            return false;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    kind.directory = S_ISDIR(st.st_mode);
    kind.regular = S_ISREG(st.st_mode);
    kind.size = kind.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

// A pipe cannot seek: lseek gives -1 and the answer is 0, as at the start of a file.
std::uint64_t currentOffset(int fd) noexcept
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

std::int64_t readSome(int fd, void* dst, std::size_t n) noexcept
{
    for (;;) {
        const ssize_t r = ::read(fd, dst, n);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

std::int64_t readAt(int fd, std::uint64_t pos, void* dst, std::size_t n) noexcept
{
    for (;;) {
        const ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

bool isTerminal(int fd) noexcept { return ::isatty(fd) == 1; }

}  // namespace qv::fileio
