// The file output unit on Linux: O_TMPFILE, linkat and renameat for a safe replacement; a
// finished temporary copied over a file that must keep its inode.
#include "output.h"
#include "commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qv::fileio {

namespace {

constexpr std::uint64_t writeBackStep = 1024 * 1024;  // start writing back every MiB
constexpr int maxLinks = 40;                          // as the kernel's own limit on a path
constexpr std::size_t copyChunk = 256 * 1024;

// Named temporaries a signal handler may still have to remove. A slot is 0 free, 1 being
// changed, 2 holding a path; the handler touches only slots at 2.
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
std::array<Slot, 8> slots;

int registerTemporary(const std::string& path) noexcept
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return static_cast<int>(i);
        }
    }
    return -1;  // still removed on every failure, only not from a signal handler
}

void unregisterTemporary(int slot) noexcept
{
    if (slot < 0)
        return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    s.state.store(1);
    s.path[0] = 0;
    s.state.store(0);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool underProc(const std::string& path) { return path.rfind("/proc/", 0) == 0; }

bool allDigits(std::string_view s)
{
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This process's descriptor folder, as the kernel spells it once /proc/self (or a thread's
// /proc/thread-self) is resolved.
bool ourDescriptorFolder(const std::string& folder)
{
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return false;
    const std::string r = real;
    std::free(real);
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (r == own + "/fd")
        return true;
    const std::string task = own + "/task/";
    if (r.rfind(task, 0) != 0 || !r.ends_with("/fd"))
        return false;
    return allDigits(std::string_view(r).substr(task.size(), r.size() - task.size() - 3));
}

std::optional<int> descriptorOf(const std::string& path)
{
    const std::string name = nameOf(path);
    if (!allDigits(name) || path.find('/') == std::string::npos || !ourDescriptorFolder(folderOf(path)))
        return std::nullopt;
    return std::atoi(name.c_str());
}

// Where path leads: a name in a real folder, with its symbolic links followed (a dangling link
// gives the name it points to, which is then created), or one of our open descriptors.
struct Destination {
    std::string path;
    std::optional<int> descriptor;
};

bool followLinks(const std::string& path, Destination& to, int& code)
{
    std::string p = path;
    for (int i = 0; i < maxLinks; ++i) {
        if (const auto fd = descriptorOf(p)) {
            to = {p, fd};
            return true;
        }
        struct stat st {};
        if (underProc(p) || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            to = {p, std::nullopt};
            return true;
        }
        std::vector<char> link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 2);
        const ssize_t len = ::readlink(p.c_str(), link.data(), link.size() - 1);
        if (len < 0) {
            code = errno;
            return false;
        }
        const std::string target(link.data(), static_cast<std::size_t>(len));
        p = target.starts_with('/') || p.find('/') == std::string::npos ? target : folderOf(p) + "/" + target;
    }
    code = ELOOP;
    return false;
}

mode_t currentUmask() noexcept
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string randomName(const std::string& base)
{
    static thread_local std::minstd_rand gen(std::random_device{}());
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "." + base + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[gen() % (sizeof letters - 1)];
    return name;
}

std::atomic<bool> noTmpfile{false};

bool tmpfileUnsupported(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }
// A filesystem that keeps no modes or owners (FAT, exFAT or NTFS through a user-space driver)
// answers so for a file of our own; the file then has what the mount gives every file.
bool keepsNoModes(int code) { return code == ENOSYS || code == EOPNOTSUPP || code == EPERM; }
bool folderRefuses(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// Whether a file we make can be given this owner and group.
bool canGive(uid_t uid, gid_t gid)
{
    const uid_t me = ::geteuid();
    if (me == 0)
        return true;
    if (uid != me)
        return false;
    if (gid == ::getegid())
        return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

FileId idOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

void closeIfOpen(int& fd) noexcept
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}



// A descriptor of our own, closed with us.
struct OwnFd {
    int fd = -1;
    OwnFd() = default;
    explicit OwnFd(int f)
        : fd(f)
    {
    }
    OwnFd(const OwnFd&) = delete;
    OwnFd& operator=(const OwnFd&) = delete;
    ~OwnFd() { closeIfOpen(fd); }
};

// A new handle on the file open as fd (a new open file description: a driver that answers its own
// writer wrongly, as one user-space FAT driver does for a page still being written, answers a new
// reader as it answers anyone). Through /proc, else through the file's name in dir when it has
// one. -1 with errno set.
int reopenToRead(int fd, int dirFd = -1, const std::string& name = {})
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    int r = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (r < 0 && errno == ENOENT && dirFd >= 0 && !name.empty())
        r = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    return r;
}

// Sends size bytes of from, from its start, through put(data, n, offset), adding what it read to
// seen. False with errno set: reading the source fails as EIO when it ends early, a stop as
// ECANCELED when mayStop. The buffer held the result, maybe plaintext, and is wiped.
template <class Put>
bool copyFrom(int from, std::uint64_t size, Put put, bool& readFailed, Digest& seen, Steps& steps, bool mayStop)
{
    std::vector<unsigned char> chunk(copyChunk);
    bool ok = true;
    readFailed = false;
    for (std::uint64_t pos = 0; ok && pos < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - pos));
        const ssize_t r = ::pread(from, chunk.data(), want, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EIO;
            readFailed = true;
            ok = false;
            break;
        }
        const auto n = static_cast<std::size_t>(r);
        spoiled(testing::Spoil::Copies, chunk.data(), n);
        seen.add(chunk.data(), n);
        ok = put(chunk.data(), n, pos);
        pos += n;
        if (ok && !steps.advance(n) && mayStop) {
            errno = ECANCELED;
            ok = false;
        }
    }
    const int saved = errno;
    ::explicit_bzero(chunk.data(), chunk.size());
    errno = saved;
    return ok;
}

enum class Check{Same, Differs, Failed};

// Reads rd from its start to its end and compares what it holds with made. fromDevice: the
// system's cached pages are let go first, so that a saved file is read from where it was saved
// (only advice: a system may keep them). Failed with errno set when reading fails or, when
// mayStop, the caller stops it (ECANCELED).
Check readsBack(int rd, const Digest& made, bool fromDevice, Steps& steps, bool mayStop)
{
    if (fromDevice)
        ::posix_fadvise(rd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<unsigned char> chunk(copyChunk);
    Digest seen;
    Check result = Check::Same;
    for (std::uint64_t pos = 0; seen.size() <= made.size();) {
        const ssize_t r = ::pread(rd, chunk.data(), chunk.size(), static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            result = Check::Failed;
            break;
        }
        if (r == 0)
            break;
        const auto n = static_cast<std::size_t>(r);
        spoiled(testing::Spoil::Checks, chunk.data(), n);
        seen.add(chunk.data(), n);
        pos += n;
        if (!steps.advance(n) && mayStop) {
            errno = ECANCELED;
            result = Check::Failed;
            break;
        }
    }
    if (result == Check::Same && !(seen == made))
        result = Check::Differs;
    const int saved = errno;
    ::explicit_bzero(chunk.data(), chunk.size());
    errno = saved;
    return result;
}

bool pwriteAll(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) noexcept
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return true;
}

}  // namespace

// --- Temporary ---

struct Temporary::State {
    int fd = -1;
    bool unnamed = false;  // O_TMPFILE: it can be linked in
    std::uint64_t written = 0;
    Digest made;
    std::string folder;
    std::string name;  // a named one: its path, removed with it
    int slot = -1;     // its place in the list removeTemporaries() empties
    Error error;

    void close() noexcept
    {
        closeIfOpen(fd);
        if (!name.empty())
            ::unlink(name.c_str());
        name.clear();
        unregisterTemporary(std::exchange(slot, -1));
    }
    ~State() { close(); }
};

// --- ReplacingFile ---

struct ReplacingFile::State {
    // Unnamed, NamedTemporary: the temporary. InPlace: the target, kept open from open() on.
    // Direct: the target. Held: the target once commit() opens it (or a copy of the descriptor).
    int fd = -1;
    int dirFd = -1;
    Way way = Way::Direct;
    std::string path;      // as given, for messages
    std::string target;    // links followed
    std::string tempName;  // NamedTemporary: its name in the folder
    int tempSlot = -1;     // NamedTemporary: its place in the list removeTemporaries() empties
    bool exists = false;   // a regular file stood at target
    bool descriptor = false;  // target is a descriptor, not a path to open
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::uint64_t written = 0;
    std::uint64_t flushed = 0;  // bytes handed to write-back so far
    Digest made; // Unnamed, NamedTemporary: what was written
    Temporary spool;            // InPlace, Held: the result until commit()
    Spool spoolIn = Spool::BesideOrTemporaryFolder;
    Error error;

    bool fail(std::string_view action, int code)
    {
        error = Error{code, std::string(action), path};
        return false;
    }
    bool commit(Steps& steps);
    bool finishTemporary(Steps& steps);
    bool checkSpool(const Temporary& from, int rd, Steps& steps);
    bool copyIn(const Temporary& from, Steps& steps);
    bool sendOut(const Temporary& from, Steps& steps);
    bool startSpool();
    void drop() noexcept
    {
        if (way == Way::NamedTemporary && !tempName.empty() && dirFd >= 0)
            ::unlinkat(dirFd, tempName.c_str(), 0);
        unregisterTemporary(std::exchange(tempSlot, -1));
        tempName.clear();
        closeIfOpen(fd);
        closeIfOpen(dirFd);
        spool = Temporary();
    }
    ~State() { drop(); }
};

FileId identify(int fd) noexcept
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return idOf(st);
}

bool writeAll(int fd, const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void removeTemporaries() noexcept
{
    for (Slot& s : slots)
        if (s.state.load() == 2)
            ::unlink(s.path);
}

std::optional<int> descriptorNamed(std::string_view path)
{
    Destination to;
    int code = 0;
    if (!followLinks(std::string(path), to, code))
        return std::nullopt;
    return to.descriptor;
}

std::optional<std::uint64_t> freeSpace(std::string_view folder)
{
    struct statvfs vfs {};
    if (::statvfs(std::string(folder).c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool outOfSpace(int code) noexcept { return code == ENOSPC || code == EDQUOT; }

namespace testing {
void pretendNoTmpfile(bool on) noexcept { noTmpfile = on; }
}  // namespace testing

ReplacingFile::ReplacingFile() : s_(std::make_unique<State>()) {}
ReplacingFile::~ReplacingFile() = default;
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept : s_(std::exchange(other.s_, std::make_unique<State>())) {}
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept
{
    if (this != &other)
        s_ = std::exchange(other.s_, std::make_unique<State>());
    return *this;
}

bool ReplacingFile::isOpen() const noexcept { return s_->fd >= 0 || s_->spool.fd() >= 0; }
Way ReplacingFile::way() const noexcept { return s_->way; }
const Error& ReplacingFile::error() const noexcept { return s_->error; }
const std::string& ReplacingFile::target() const noexcept { return s_->target; }

// The result waits here until commit(): beside the target when the folder allows it (the same
// filesystem, whose space the result needs anyway), else in the system's temporary folder.
bool ReplacingFile::State::startSpool()
{
    if (spool.open(descriptor ? std::string_view{} : std::string_view(folderOf(target)), spoolIn))
        return true;
    error = spool.error();
    return false;
}

bool ReplacingFile::openDescriptor(int fd, std::string_view name, const FileId& input)
{
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.path = std::string(name);
    s.target = s.path;
    s.descriptor = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return s.fail("write", errno);
    s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the same open file: offset and append mode shared
    if (s.fd < 0)
        return s.fail("write", errno);
    s.way = input.known && idOf(st) == input ? Way::Held : Way::Direct;
    return s.way == Way::Direct || s.startSpool();
}

bool ReplacingFile::open(std::string_view pathView, const FileId& input, Spool spool)
{
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.path = std::string(pathView);
    s.spoolIn = spool;
    Destination to;
    int code = 0;
    if (!followLinks(s.path, to, code))
        return s.fail("open", code);
    if (to.descriptor) {
        const std::string name = s.path;  // s goes with the state openDescriptor replaces
        if (!openDescriptor(*to.descriptor, name, input)) {
            s_->error.action = "open";
            return false;
        }
        return true;
    }
    s.target = to.path;

    struct stat st {};
    if (::stat(s.target.c_str(), &st) == 0) {
        const bool isInput = input.known && idOf(st) == input;
        if (!S_ISREG(st.st_mode)) {
            if (isInput) {
                // Opened only at commit: a FIFO we also read must not see a writer of ours
                // before its input has ended.
                s.way = Way::Held;
                return s.startSpool();
            }
            s.way = Way::Direct;
            s.fd = ::open(s.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            return s.fd >= 0 || s.fail("open", errno);
        }
        s.exists = true;
        s.uid = st.st_uid;
        s.gid = st.st_gid;
        s.mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    } else if (errno == ENOENT) {
        s.exists = false;
        s.mode = 0666 & ~currentUmask();
    } else {
        return s.fail("open", errno);
    }

    auto inPlace = [&] {
        closeIfOpen(s.dirFd);
        s.way = Way::InPlace;
        // Opened now, so that a file we may not write is refused before any work is done.
        s.fd = ::open(s.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        return (s.fd >= 0 || s.fail("open", errno)) && s.startSpool();
    };
    // A file we may not write is refused, as the shell's `>` refuses it, though the folder would
    // let us put another file in its place.
    if (s.exists && ::faccessat(AT_FDCWD, s.target.c_str(), W_OK, AT_EACCESS) != 0)
        return s.fail("open", errno);
    // Every name of a file with hard links must see the result, and a file reached through
    // another process's /proc has no folder of its own to put a temporary in. Nor could a new
    // file keep another user's file's owner, or a group we are not in: such a file stays itself.
    if (s.exists && (st.st_nlink > 1 || underProc(s.target) || !canGive(st.st_uid, st.st_gid)))
        return inPlace();

    const std::string folder = folderOf(s.target);
    s.dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.dirFd < 0)
        return s.fail("open", errno);

    s.fd = noTmpfile ? -1 : ::openat(s.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (s.fd >= 0) {
        s.way = Way::Unnamed;
        return true;
    }
    code = noTmpfile ? EOPNOTSUPP : errno;
    if (tmpfileUnsupported(code)) {
        const std::string base = nameOf(s.target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = randomName(base);
            s.fd = ::openat(s.dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (s.fd >= 0) {
                s.way = Way::NamedTemporary;
                s.tempName = name;
                s.tempSlot = registerTemporary(folder + "/" + name);
                return true;
            }
            code = errno;
            if (code != EEXIST)
                break;
        }
    }
    if (s.exists && folderRefuses(code))
        return inPlace();
    closeIfOpen(s.dirFd);
    return s.fail("open", code);
}

bool ReplacingFile::write(const void* data, std::size_t n)
{
    State& s = *s_;
    if (s.way == Way::InPlace || s.way == Way::Held) {
        if (s.spool.write(data, n))
            return true;
        s.error = s.spool.error();
        return false;
    }
    if (s.fd < 0)
        return s.fail("write", EBADF);
    if (!writeAll(s.fd, data, n))
        return s.fail("write", errno);
    if (s.way != Way::Direct) // only what is read back needs the hash
        s.made.add(data, n);
    s.written += n;
    // Start writing back as we go, so that the sync at the end has little left to wait for.
    if (s.way != Way::Direct && s.written - s.flushed >= writeBackStep) {
        ::sync_file_range(s.fd, static_cast<off_t>(s.flushed), static_cast<off_t>(s.written - s.flushed),
            SYNC_FILE_RANGE_WRITE);
        s.flushed = s.written;
    }
    return true;
}

bool ReplacingFile::State::finishTemporary(Steps& steps)
{
    if (exists && ::fchown(fd, uid, gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
        // Not root, and not in the old file's group: the new file is ours, as any file we make.
    }
    if (::fchmod(fd, mode) != 0 && !keepsNoModes(errno))
        return fail("write", errno);
    if (::fsync(fd) != 0)
        return fail("write", errno);
    // Read back through a new handle before anything is moved: what the target gets is what was
    // made, or it stays as it was.
    {
        const OwnFd rd(reopenToRead(fd, dirFd, tempName));
        if (rd.fd < 0)
            return fail("read", errno);
        switch (readsBack(rd.fd, made, true, steps, true)) {
        case Check::Same:
            break;
        case Check::Differs:
            error = mismatch(path, true);
            return false;
        case Check::Failed:
            return fail(errno == ECANCELED ? "write" : "read", errno);
        }
    }

    const std::string base = nameOf(target);
    if (way == Way::Unnamed) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        auto linkAs = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, proc.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            const int code = errno;
            if (code == ENOENT && ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0)
                return 0;  // no /proc: the direct way needs privilege, but may be allowed
            return code;
        };
        int code = exists ? EEXIST : linkAs(base);  // a new name needs no rename
        if (code == EEXIST) {
            for (int attempt = 0; attempt < 100 && code != 0; ++attempt) {
                tempName = randomName(base);
                code = linkAs(tempName);
                if (code != 0 && code != EEXIST)
                    break;
            }
            if (code != 0) {
                tempName.clear();
                return fail("replace", code);
            }
            if (::renameat(dirFd, tempName.c_str(), dirFd, base.c_str()) != 0) {
                code = errno;
                ::unlinkat(dirFd, tempName.c_str(), 0);
                tempName.clear();
                return fail("replace", code);
            }
            tempName.clear();
        } else if (code != 0) {
            return fail("replace", code);
        }
    } else {
        if (::renameat(dirFd, tempName.c_str(), dirFd, base.c_str()) != 0)
            return fail("replace", errno);
        unregisterTemporary(std::exchange(tempSlot, -1));
        tempName.clear();
    }
    ::fsync(dirFd);  // the new name itself survives a crash
    return true;
}

// The temporary a result waits in, read whole through rd before anything of the target changes:
// a copy that will write as it reads must not find out half way that it reads other bytes.
bool ReplacingFile::State::checkSpool(const Temporary& from, int rd, Steps& steps)
{
    switch (readsBack(rd, from.digest(), false, steps, true)) {
    case Check::Same:
        return true;
    case Check::Differs:
        error = mismatch(path, false);
        return false;
    case Check::Failed:
        if (errno == ECANCELED)
            return fail("write", ECANCELED);
        error = Error{errno, "read", "temporary file"};
        return false;
    }
    return false;
}

// The finished result over the file that must keep its inode. Space is asked for first, so that
// a full disk is found before a byte of the file changes; from the first byte written to the
// truncation, a crash or an I/O error leaves the file part new, part old. Then the file is read
// back through a new handle: a mismatch found there is told, though the file is changed by then.
bool ReplacingFile::State::copyIn(const Temporary& from, Steps& steps)
{
    const std::uint64_t size = from.size();
    OwnFd own(reopenToRead(from.fd()));
    const int rd = own.fd >= 0 ? own.fd : from.fd();
    if (!checkSpool(from, rd, steps))
        return false;
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        const int code = errno;
        if (code != EOPNOTSUPP && code != ENOSYS && code != EINVAL)
            return fail("write", code);
    }
    bool readFailed = false;
    Digest seen;
    const bool ok = copyFrom(
        rd, size, [&](const unsigned char* p, std::size_t n, std::uint64_t at) { return pwriteAll(fd, p, n, at); },
        readFailed, seen, steps, false);
    if (!ok) {
        const int code = errno;
        if (readFailed) {
            error = Error{code, "read", "temporary file"};
            return false;
        }
        return fail("write", code);
    }
    if (!(seen == from.digest())) {
        error = mismatch(path, false);
        return false;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0)
        return fail("write", errno);
    const OwnFd back(reopenToRead(fd));
    if (back.fd < 0) {
        // Written, but not ours to read (a file of mode 0200): nothing to check it with.
        return errno == EACCES || fail("read", errno);
    }
    switch (readsBack(back.fd, from.digest(), true, steps, false)) {
    case Check::Same:
        return true;
    case Check::Differs:
        error = mismatch(path, true);
        return false;
    case Check::Failed:
        return fail("read", errno);
    }
    return false;
}

// The finished result written to a target as it stands (a FIFO, a device, a descriptor). Nothing
// there can be read back; what the copy read is checked, and the whole temporary before it.
bool ReplacingFile::State::sendOut(const Temporary& from, Steps& steps)
{
    OwnFd own(reopenToRead(from.fd()));
    const int rd = own.fd >= 0 ? own.fd : from.fd();
    if (!checkSpool(from, rd, steps))
        return false;
    if (fd < 0) {
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return fail("open", errno);
    }
    bool readFailed = false;
    Digest seen;
    const bool ok = copyFrom(
        rd, from.size(), [&](const unsigned char* p, std::size_t n, std::uint64_t) { return writeAll(fd, p, n); },
        readFailed, seen, steps, false);
    if (!ok) {
        const int code = errno;
        if (readFailed) {
            error = Error{code, "read", "temporary file"};
            return false;
        }
        return fail("write", code);
    }
    if (!(seen == from.digest())) {
        error = mismatch(path, false);
        return false;
    }
    return true;
}

bool ReplacingFile::commit(const Progress& progress)
{
    State& s = *s_;
    Steps steps{&progress};
    switch (s.way) {
    case Way::Direct:
        break;
    case Way::InPlace:
        steps.total = 3 * s.spool.size(); // checked, copied, read back
        break;
    case Way::Held:
        steps.total = 2 * s.spool.size(); // checked, copied
        break;
    case Way::Unnamed:
    case Way::NamedTemporary:
        steps.total = s.written; // read back
        break;
    }
    return s.commit(steps);
}

bool ReplacingFile::State::commit(Steps& steps)
{
    bool ok = true;
    switch (way) {
    case Way::Direct:
        if (fd < 0)
            return fail("write", EBADF);
        break;
    case Way::InPlace:
        if (fd < 0 || spool.fd() < 0)
            return fail("write", EBADF);
        ok = copyIn(spool, steps);
        break;
    case Way::Held:
        if (spool.fd() < 0)
            return fail("write", EBADF);
        ok = sendOut(spool, steps);
        break;
    case Way::Unnamed:
    case Way::NamedTemporary:
        if (fd < 0)
            return fail("write", EBADF);
        ok = finishTemporary(steps);
        break;
    }
    if (!ok) {
        drop();
        return false;
    }
    const int closing = std::exchange(fd, -1);
    // A closed pipe or terminal has nothing more to say; a file's close can still report a
    // failed write-back.
    if (::close(closing) != 0 && way != Way::Direct && way != Way::Held)
        ok = fail("write", errno);
    drop();
    return ok;
}

void ReplacingFile::discard() noexcept { s_->drop(); }

Temporary::Temporary() : s_(std::make_unique<State>()) {}
Temporary::~Temporary() = default;
Temporary::Temporary(Temporary&& other) noexcept : s_(std::exchange(other.s_, std::make_unique<State>())) {}
Temporary& Temporary::operator=(Temporary&& other) noexcept
{
    if (this != &other)
        s_ = std::exchange(other.s_, std::make_unique<State>());
    return *this;
}

const std::string& Temporary::folder() const noexcept { return s_->folder; }
int Temporary::fd() const noexcept { return s_->fd; }
std::uint64_t Temporary::size() const noexcept { return s_->written; }
const Digest& Temporary::digest() const noexcept { return s_->made; }
const Error& Temporary::error() const noexcept { return s_->error; }

bool Temporary::open(std::string_view dir, Spool where)
{
    State& s = *s_;
    s.close();
    s.written = 0;
    s.made = {};
    s.error = {};
    std::vector<std::string> folders;
    if (!dir.empty())
        folders.emplace_back(dir);
    if (where == Spool::BesideOrTemporaryFolder) {
        if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != 0)
            folders.emplace_back(t);
        folders.emplace_back("/tmp");
    } else if (folders.empty()) {
        s.error = Error{EINVAL, "open", "temporary file"};
        return false;
    }
    for (const std::string& folder : folders) {
        s.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (s.fd >= 0) {
            s.unnamed = true;
            s.folder = folder;
            s.error = {};
            return true;
        }
        const int code = errno;
        if (!s.error)
            s.error = Error{code, "open", folder};
        if (!tmpfileUnsupported(code))
            continue;
        // No O_TMPFILE here (a FAT stick, a network share): a named file of mode 0600 keeps the
        // result in the folder it was meant for. It keeps its name until it goes: a user-space
        // driver may answer a file it was told to remove while open with nothing, and its writer
        // with zeros, where a second reader of a named file gets its bytes.
        std::string templ = folder + "/.quietvault.XXXXXX";
        s.fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (s.fd >= 0) {
            s.name = templ;
            s.slot = registerTemporary(templ);
            s.unnamed = false;
            s.folder = folder;
            s.error = {};
            return true;
        }
    }
    return false;
}

bool Temporary::write(const void* data, std::size_t n)
{
    State& s = *s_;
    if (s.fd < 0 || !writeAll(s.fd, data, n)) {
        s.error = Error{s.fd < 0 ? EBADF : errno, "write", s.folder.empty() ? "temporary file" : s.folder};
        return false;
    }
    s.made.add(data, n);
    s.written += n;
    return true;
}

int Temporary::reopenForReading()
{
    const std::string proc = "/proc/self/fd/" + std::to_string(s_->fd);
    const int fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        s_->error = Error{errno, "read", "temporary file"};
    return fd;
}

bool Temporary::commitTo(std::string_view path, const Progress& progress)
{
    State& s = *s_;
    s.error = {};
    ReplacingFile out;
    if (!out.open(path)) {
        s.error = out.error();
        return false;
    }
    ReplacingFile::State* o = out.s_.get(); // open() replaces it
    Steps steps{&progress};
    struct stat mine {
    }, theirs {};
    const bool sameFs = ::fstat(s.fd, &mine) == 0 && ::fstat(o->dirFd, &theirs) == 0 && mine.st_dev == theirs.st_dev;
    if (o->way == Way::Unnamed && s.unnamed && sameFs) {
        // Link this file in instead of copying it: the same steps, on our descriptor.
        closeIfOpen(o->fd);
        o->fd = s.fd;
        o->written = s.written;
        o->made = s.made;
        steps.total = s.written; // read back
        const bool linked = o->finishTemporary(steps);
        o->fd = -1;
        if (linked) {
            out.discard();
            closeIfOpen(s.fd);
            s.written = 0;
            s.made = {};
            return true;
        }
        if (o->error.code != EXDEV) {
            s.error = o->error;
            return false;
        }
        // Another filesystem after all: copy.
        if (!out.open(path)) {
            s.error = out.error();
            return false;
        }
        o = out.s_.get(); // the passes below add theirs to what was done
    }
    bool ok = true;
    if (o->way == Way::InPlace || o->way == Way::Held) {
        // This temporary is finished already: copied straight in, not through another one.
        o->spool = Temporary();
        steps.total += (o->way == Way::InPlace ? 3 : 2) * s.written;
        ok = o->way == Way::InPlace ? o->copyIn(*this, steps) : o->sendOut(*this, steps);
        if (ok) {
            closeIfOpen(o->fd);
            out.discard();
        }
    } else {
        // Read through a handle of its own, and checked against what was written to it, before
        // the copy may replace anything.
        steps.total += 2 * s.written; // copied, read back
        const OwnFd own(reopenToRead(s.fd));
        bool readFailed = false;
        Digest seen;
        ok = copyFrom(
            own.fd >= 0 ? own.fd : s.fd, s.written,
            [&](const unsigned char* p, std::size_t n, std::uint64_t) { return out.write(p, n); }, readFailed, seen,
            steps, true);
        if (readFailed)
            s.error = Error{errno, "read", "temporary file"};
        else if (!ok && steps.stopped)
            s.error = Error{ECANCELED, "write", std::string(path)};
        if (ok && !(seen == s.made)) {
            s.error = mismatch(path, false);
            ok = false;
        }
        ok = ok && o->commit(steps);
        if (!ok)
            out.discard();
    }
    if (!ok && !s.error)
        s.error = out.error();
    return ok;
}

}  // namespace qv::fileio
