// Writing a result file so that a failure, a signal or a crash never leaves half of it behind,
// and so that nobody else can read it before it is whole. No Qt here: quietvault-cli and the
// desktop program both save through this unit.
//
// How a path is replaced (ReplacingFile):
//  - A symbolic link is followed, and its final target is what gets replaced; the link stays.
//  - Anything that is not a regular file (a FIFO, a device, /dev/stdout on a pipe or terminal)
//    is written to directly, as a shell redirection would.
//  - A regular file with more than one name (hard links), a file reached through /proc (such as
//    /dev/stdout redirected to a file), or a file in a folder where no temporary can be made
//    beside it (a writable file in an unwritable folder) is rewritten in place, so every name sees
//    the result. Only here can a failure leave the file part-written.
//  - Otherwise the result goes into an unnamed O_TMPFILE file of mode 0600 in the target's folder;
//    commit() fixes its owner, group and mode, syncs it, links it in with linkat and renames it
//    over the target. The new file keeps the old one's owner, group and mode, without the
//    set-user-ID and set-group-ID bits; a new file gets 0666 & ~umask. A failure at any point
//    leaves the old file byte-identical, and a killed process leaves nothing: the kernel drops an
//    unnamed file with its last descriptor.
//  - Where the filesystem has no O_TMPFILE, a named temporary ".NAME.XXXXXX" of mode 0600 is
//    used instead. It is removed on every failure and on destruction; for signals, a program
//    calls removeTemporaries() from its handler (quietvault-cli does for SIGINT, SIGTERM and
//    SIGHUP). Only SIGKILL or a crash can leave one behind, and only readable by its owner.
//
// Every failure keeps its errno, so callers can say "cannot open 'x': Permission denied".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv::fileio {

// What went wrong, for which file, and the system's reason.
struct Error {
    int code = 0;        // errno; 0 when there is no error
    std::string action;  // "open", "write", "replace", "read"
    std::string path;

    explicit operator bool() const noexcept { return code != 0; }
    // "cannot open 'notes.txt': Permission denied"
    std::string message() const;
};

// How a ReplacingFile reaches its target; chosen by open().
enum class Way {
    Unnamed,         // O_TMPFILE in the target's folder, linked in and renamed over the target
    NamedTemporary,  // a 0600 temporary beside the target, renamed over it
    InPlace,         // the regular file itself, truncated to the result's size at commit
    Direct,          // not a regular file: written as it is
};

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile() { discard(); }  // never commits by itself
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Prepares to replace path as above. False, with error() set, when it cannot be written.
    bool open(std::string_view path);

    // Appends n bytes. False, with error() set, on any failure (a full disk, a closed pipe:
    // then error().code is EPIPE, and SIGPIPE must be ignored for the call to return).
    bool write(const void* data, std::size_t n);

    // Makes the written bytes the target's contents. False, with error() set, when that fails;
    // for Unnamed and NamedTemporary the target is then unchanged.
    bool commit();

    // Drops what was written (a temporary is removed; in place or directly, what is written stays
    // written). Safe to call twice.
    void discard() noexcept;

    bool isOpen() const noexcept { return fd_ >= 0; }
    Way way() const noexcept { return way_; }
    int fd() const noexcept { return fd_; }
    const Error& error() const noexcept { return error_; }
    // The path that is finally replaced: path with its symbolic links followed.
    const std::string& target() const noexcept { return target_; }

private:
    friend class Temporary;
    bool fail(std::string_view action, int code, std::string_view path);
    bool finishTemporary();
    void closeFd() noexcept;

    int fd_ = -1;
    int dirFd_ = -1;
    Way way_ = Way::Direct;
    std::string path_;      // as given, for messages
    std::string target_;    // links followed
    std::string tempName_;  // NamedTemporary: its name in the folder
    int tempSlot_ = -1;     // NamedTemporary: its place in the list removeTemporaries() empties
    bool exists_ = false;   // a regular file stood at target_
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t flushed_ = 0;  // bytes handed to write-back so far
    Error error_;
};

// An unnamed temporary for a result computed before its destination is known. It lives in a
// given folder when that allows O_TMPFILE (then committing to a path on the same filesystem is
// a link, not a copy), else in $TMPDIR, else /tmp. Readable only by its owner; gone when the
// object or the process goes, unless committed.
class Temporary {
public:
    Temporary() = default;
    ~Temporary();
    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&& other) noexcept;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // dir: the preferred folder, or empty for $TMPDIR or /tmp. False with error() set.
    bool open(std::string_view dir = {});
    bool write(const void* data, std::size_t n);
    // Reads back from the start: a descriptor of its own, at offset 0. -1 with error() set.
    int reopenForReading();

    // Replaces path with the bytes written, by the rules of ReplacingFile: by linking the
    // temporary in when it can, by copying otherwise. The temporary stays usable either way.
    bool commitTo(std::string_view path);

    int fd() const noexcept { return fd_; }
    std::uint64_t size() const noexcept { return written_; }
    const Error& error() const noexcept { return error_; }

private:
    int fd_ = -1;
    bool unnamed_ = false;  // O_TMPFILE: it can be linked in
    std::uint64_t written_ = 0;
    Error error_;
};

// Async-signal-safe: removes every named temporary of a ReplacingFile not yet committed or
// discarded. For a signal handler that then ends the process.
void removeTemporaries() noexcept;

// Writes all n bytes to fd, retrying after interruptions. False with errno set otherwise.
bool writeAll(int fd, const void* data, std::size_t n) noexcept;

namespace testing {
// Makes ReplacingFile behave as on a filesystem without O_TMPFILE, so that the named fallback
// can be tested on any machine.
void pretendNoTmpfile(bool on) noexcept;
}  // namespace testing

}  // namespace qv::fileio
