#include "reading.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "win32.h"

namespace qv::fileio {

namespace {

HANDLE handleOf(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

int openForReading(std::string_view path) noexcept
{
    try {
        const std::wstring wide = win::widen(path);
        if (wide.empty()) {
            errno = ENOENT;
            return -1;
        }
        // Others may read and even replace the file while it is read, as on POSIX.
        const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            win::setErrnoFromLastError();
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (fd < 0)
            ::CloseHandle(h);
        return fd;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

void closeDescriptor(int fd) noexcept
{
    if (fd >= 0)
        ::_close(fd);
}

bool releaseDescriptor(int fd) noexcept
{
    const int nothing = ::_open("NUL", _O_RDONLY | _O_BINARY);
    if (nothing < 0)
        return false;
    const bool ok = ::_dup2(nothing, fd) == 0;
    ::_close(nothing);
    return ok;
}

bool describe(int fd, FileKind& kind) noexcept
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    kind = {};
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return true;  // a pipe or a console: read as a stream
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileInformationByHandle(h, &info)) {
        kind.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        kind.regular = !kind.directory;
        if (kind.regular)
            kind.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        return true;
    }
    // Some handles a parent passes along (a redirected file under Wine) answer only for their
    // size; a disk file that is not a folder is all that needs telling here.
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(h, &size)) {
        win::setErrnoFromLastError();
        return false;
    }
    kind.regular = true;
    kind.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return true;
}

bool describePath(std::string_view path, FileKind& kind) noexcept
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    try {
        if (!::GetFileAttributesExW(win::widen(path).c_str(), GetFileExInfoStandard, &data)) {
            win::setErrnoFromLastError();
            return false;
        }
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    kind = {};
    kind.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kind.regular = !kind.directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    if (kind.regular)
        kind.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}

std::uint64_t currentOffset(int fd) noexcept
{
    const long long at = ::_lseeki64(fd, 0, SEEK_CUR);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

std::int64_t readSome(int fd, void* dst, std::size_t n) noexcept
{
    // The C runtime's descriptors are in binary mode here: bytes arrive untouched.
    const unsigned chunk = n > 0x40000000 ? 0x40000000u : static_cast<unsigned>(n);
    const int r = ::_read(fd, dst, chunk);
    if (r < 0 && errno == EPIPE)
        return 0;  // the writer closed its end of a pipe: the end of the input
    return r;
}

std::int64_t readAt(int fd, std::uint64_t pos, void* dst, std::size_t n) noexcept
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A positioned ReadFile moves the handle's position too; it is put back, as pread leaves it.
    LARGE_INTEGER zero {}, before {};
    if (!::SetFilePointerEx(h, zero, &before, FILE_CURRENT)) {
        win::setErrnoFromLastError();
        return -1;
    }
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = n > 0x40000000 ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(h, dst, want, &got, &at);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(h, before, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = win::errnoOf(error);
        return -1;
    }
    return got;
}

bool isTerminal(int fd) noexcept
{
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(fd), &mode) != 0;
}

}  // namespace qv::fileio
