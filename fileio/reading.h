// Reading files by descriptor, the same on every platform; each platform implements it in a file
// of its own (reading_posix.cpp, reading_win.cpp). Names are UTF-8 everywhere; on Windows they
// go to the wide API, so any file name the system allows can be opened. Failures set errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::fileio {

// Opens a file for reading only: a descriptor, or -1 with errno set.
int openForReading(std::string_view path) noexcept;
void closeDescriptor(int fd) noexcept;
// Lets go of what fd reads, keeping the number open on the null device (for a descriptor that
// is not ours to close, such as standard input). False with errno set.
bool releaseDescriptor(int fd) noexcept;

struct FileKind {
    bool directory = false;
    bool regular = false;
    std::uint64_t size = 0;  // for a regular file
};
// What is open on fd. False with errno set.
bool describe(int fd, FileKind& kind) noexcept;

// What the file at path is, without opening it. False with errno set.
bool describePath(std::string_view path, FileKind& kind) noexcept;

// Where a regular file's descriptor stands; 0 when that cannot be told.
std::uint64_t currentOffset(int fd) noexcept;

// Reads at most n bytes from where fd stands (interruptions retried): the count, 0 at the end,
// -1 with errno set.
std::int64_t readSome(int fd, void* dst, std::size_t n) noexcept;

// Reads at most n bytes at pos, leaving where fd stands untouched: the count, 0 at the end,
// -1 with errno set.
std::int64_t readAt(int fd, std::uint64_t pos, void* dst, std::size_t n) noexcept;

// A terminal or console, where people rather than programs read.
bool isTerminal(int fd) noexcept;

}  // namespace qv::fileio
