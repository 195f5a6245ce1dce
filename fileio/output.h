// Writing a result file so that a failure, a signal or a crash never leaves half of it behind,
// and so that nobody else can read it before it is whole. No Qt here: quietvault-cli and the
// desktop program both save through this unit. This header is the same on every platform; each
// platform implements it in a file of its own (output_posix.cpp).
//
// How a path is replaced (ReplacingFile):
//  - A symbolic link is followed, and its final target is what gets replaced; the link stays.
//  - A name of an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is that descriptor as
//    it stands: written at its offset, in append mode when it was opened so (`>> log`), never
//    reopened, truncated or replaced.
//  - Anything else that is not a regular file (a FIFO, a device) is written to directly, as a
//    shell redirection would.
//  - A regular file with more than one name (hard links), a file reached through another
//    process's /proc, or a file in a folder where no temporary can be made beside it (a writable
//    file in an unwritable folder) is rewritten in place, so that every name sees the result. The
//    result is first written whole into an unnamed temporary; nothing touches the file until
//    commit(), which then checks the space and copies the result over it. Only a crash, a kill or
//    an I/O error during that copy can leave the file part new, part old.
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
//  - When the target is the very file the result is made from (the same device and inode, under
//    any name or link), whatever its kind, the result waits whole in an unnamed temporary and
//    reaches the target only at commit(), once the input has been read to its end.
//
// What is saved is what was made: a hash of the result is kept as it is written, the bytes every
// copy reads (from a temporary to OUT) are checked against it, and after the last flush the saved
// file is read back through a new handle, from the device where the system lets go of its cache,
// and checked before it is moved into place (before commit() reports success where it is rewritten
// in place). A mismatch fails with EIO and a reason that says so; the target is left as for any
// other failure. A FIFO, a device or a descriptor cannot be read back: there only the copy is
// checked.
//
// Every failure keeps its errno, so callers can say "cannot open 'x': Permission denied".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "digest.h"

namespace qv::fileio {

// What went wrong, for which file, and the system's reason.
struct Error {
    int code = 0;        // errno; 0 when there is no error
    std::string action;  // "open", "write", "replace", "read"
    std::string path;
    std::string reason = {};  // said instead of the errno's text when the platform knows better

    explicit operator bool() const noexcept { return code != 0; }
    // "cannot open 'notes.txt': Permission denied"
    std::string message() const;
    // What went wrong alone: "Permission denied"
    std::string why() const;
};

// A check found other bytes than were made: read back from the saved file path (saved), or read
// from the temporary the result was copied from. EIO, with a reason that says which.
Error mismatch(std::string_view path, bool saved);

// One file, whatever name or link reaches it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;

    bool operator==(const FileId&) const = default;
};
// The file open on descriptor fd; unknown when fd is not open.
FileId identify(int fd) noexcept;

// Where a result that must wait whole until commit() (InPlace, Held) waits, and where a Temporary
// is made: in the given folder when it allows, else in the system's temporary folder; or in the
// given folder only, failing where that folder takes no temporary. The desktop program writes
// nothing in a folder the user has not chosen.
enum class Spool { BesideOrTemporaryFolder, BesideOnly };

// How a ReplacingFile reaches its target; chosen by open().
enum class Way {
    Unnamed,         // O_TMPFILE in the target's folder, linked in and renamed over the target
    NamedTemporary,  // a 0600 temporary beside the target, renamed over it
    InPlace,         // a regular file kept: the finished result is copied over it at commit
    Direct,          // not a regular file, or a descriptor: written as the result is made
    Held,            // as Direct, but the target is the input: written at commit, from a temporary
};

class Temporary;

// Told how far a long copy has come, done of total bytes (total counts every pass: the copy, the
// checks that read the result again); returns false to ask for a stop. A stop is honoured only
// while the target is still untouched; then the commit fails with ECANCELED and leaves it as it was.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

class ReplacingFile {
public:
    ReplacingFile();
    ~ReplacingFile();  // never commits by itself
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Prepares to replace path as above; input is the file the result is read from, when there is
    // one. False, with error() set, when it cannot be written.
    bool open(std::string_view path, const FileId& input = {}, Spool spool = Spool::BesideOrTemporaryFolder);
    // Prepares to write to an open descriptor as it stands (standard output); name is for
    // messages. The descriptor stays the caller's.
    bool openDescriptor(int fd, std::string_view name, const FileId& input = {});

    // Appends n bytes. False, with error() set, on any failure (a full disk, a closed pipe:
    // then error().code is EPIPE, and SIGPIPE must be ignored for the call to return).
    bool write(const void* data, std::size_t n);

    // Makes the written bytes the target's contents, once they are checked. False, with error()
    // set, when that fails; the target is then unchanged, except for a rewrite in place that fails
    // during or after its copy. progress, when given, hears of the copy and the checks.
    bool commit(const Progress& progress = {});
    // Whether commit() copies the whole result over the target (InPlace, Held) rather than
    // moving a finished temporary into place: such a copy cannot stop half way.
    bool commitCopies() const noexcept { return way() == Way::InPlace || way() == Way::Held; }

    // Drops what was written: nothing reaches the target, except where the way is Direct and
    // bytes have already gone out. Safe to call twice.
    void discard() noexcept;

    bool isOpen() const noexcept;
    Way way() const noexcept;
    // Bytes reach the target before commit(): a refusal decided after writing would be too late.
    bool streams() const noexcept { return way() == Way::Direct; }
    const Error& error() const noexcept;
    // The path that is finally replaced: path with its symbolic links followed.
    const std::string& target() const noexcept;

    struct State;

private:
    friend class Temporary;
    std::unique_ptr<State> s_;
};

// An unnamed temporary for a result computed before its destination is known. It lives in a
// given folder when that allows it (then committing to a path on the same filesystem is a link,
// not a copy), else in $TMPDIR, else /tmp. Readable only by its owner; gone when the object or
// the process goes, unless committed. Where a folder has no O_TMPFILE it is a named file
// ".quietvault.XXXXXX" of mode 0600 in that folder, removed when the object goes and by
// removeTemporaries(): only SIGKILL or a crash can leave it there.
class Temporary {
public:
    Temporary();
    ~Temporary();
    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&& other) noexcept;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // dir: the preferred folder, or empty for $TMPDIR or /tmp. False with error() set.
    bool open(std::string_view dir = {}, Spool where = Spool::BesideOrTemporaryFolder);
    bool write(const void* data, std::size_t n);
    // Reads back from the start: a descriptor of its own, at offset 0. -1 with error() set.
    int reopenForReading();

    // Replaces path with the bytes written, by the rules of ReplacingFile: by linking the
    // temporary in when it can, by copying otherwise; checked as every save is. progress, when
    // given, hears of the copy and the checks, and may stop them while path is untouched.
    bool commitTo(std::string_view path, const Progress& progress = {});

    // Where it lives: the folder it was made in.
    const std::string& folder() const noexcept;
    // A descriptor to read it with pread (the temporary's own; it stays the temporary's).
    int fd() const noexcept;
    std::uint64_t size() const noexcept;
    // The hash of every byte written, to check what is read back.
    const Digest& digest() const noexcept;
    const Error& error() const noexcept;

    struct State;

private:
    friend class ReplacingFile;
    std::unique_ptr<State> s_;
};

// Async-signal-safe: removes every named temporary of a ReplacingFile not yet committed or
// discarded. For a signal handler that then ends the process.
void removeTemporaries() noexcept;

// Writes all n bytes to fd, retrying after interruptions. False with errno set otherwise.
bool writeAll(int fd, const void* data, std::size_t n) noexcept;

// The descriptor that path names (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one of
// them), or nothing when it names a file of its own.
std::optional<int> descriptorNamed(std::string_view path);

// The free space of the filesystem holding folder, in bytes; nothing when it cannot be told.
std::optional<std::uint64_t> freeSpace(std::string_view folder);

// Whether a failed write's errno means there was no room: a full disk, or a full quota where the
// platform tells those apart.
bool outOfSpace(int code) noexcept;

namespace testing {
// Makes ReplacingFile behave as on a filesystem without O_TMPFILE, so that the named fallback
// can be tested on any machine.
void pretendNoTmpfile(bool on) noexcept;
// Which reads come back as zeros, as a file system driver that answers wrongly gives them: the
// bytes a copy reads from a temporary, or the bytes read back to check a result.
enum class Spoil { Nothing, Copies, Checks };
void spoilReads(Spoil which) noexcept;
}  // namespace testing

}  // namespace qv::fileio
