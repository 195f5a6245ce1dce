#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// path with its symbolic links followed, as far as they lead to a name in a real folder: a link
// under /proc (/dev/stdout and friends) names an open file, not a place, and is left as it is.
// A dangling link gives the name it points to, which is then created.
bool followLinks(const std::string& path, std::string& resolved, int& code)
{
    std::string p = path;
    for (int i = 0; i < maxLinks; ++i) {
        struct stat st {};
        if (underProc(p) || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = p;
            return true;
        }
        std::vector<char> link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 2);
        const ssize_t len = ::readlink(p.c_str(), link.data(), link.size() - 1);
        if (len < 0) {
            code = errno;
            return false;
        }
        const std::string to(link.data(), static_cast<std::size_t>(len));
        p = to.starts_with('/') || p.find('/') == std::string::npos ? to : folderOf(p) + "/" + to;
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
bool folderRefuses(int code) { return code == EACCES || code == EPERM || code == EROFS; }

}  // namespace

std::string Error::message() const
{
    return "cannot " + action + " '" + path + "': " + std::strerror(code);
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

namespace testing {
void pretendNoTmpfile(bool on) noexcept { noTmpfile = on; }
}  // namespace testing

// --- ReplacingFile ---

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept { *this = std::move(other); }

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        dirFd_ = std::exchange(other.dirFd_, -1);
        way_ = other.way_;
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        tempName_ = std::move(other.tempName_);
        tempSlot_ = std::exchange(other.tempSlot_, -1);
        exists_ = other.exists_;
        uid_ = other.uid_;
        gid_ = other.gid_;
        mode_ = other.mode_;
        written_ = other.written_;
        flushed_ = other.flushed_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool ReplacingFile::fail(std::string_view action, int code, std::string_view path)
{
    error_ = Error{code, std::string(action), std::string(path)};
    return false;
}

void ReplacingFile::closeFd() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ReplacingFile::open(std::string_view pathView)
{
    discard();
    error_ = {};
    written_ = flushed_ = 0;
    path_ = std::string(pathView);
    int code = 0;
    if (!followLinks(path_, target_, code))
        return fail("open", code, path_);

    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            way_ = Way::Direct;
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            return fd_ >= 0 || fail("open", errno, path_);
        }
        exists_ = true;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        mode_ = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    } else if (errno == ENOENT) {
        exists_ = false;
        mode_ = 0666 & ~currentUmask();
    } else {
        return fail("open", errno, path_);
    }

    auto inPlace = [&] {
        way_ = Way::InPlace;
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        return fd_ >= 0 || fail("open", errno, path_);
    };
    // Every name of a file with hard links must see the result, and a file reached through
    // /proc has no folder of its own to put a temporary in.
    if (exists_ && (st.st_nlink > 1 || underProc(target_)))
        return inPlace();

    const std::string folder = folderOf(target_);
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0)
        return fail("open", errno, path_);

    fd_ = noTmpfile ? -1 : ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        way_ = Way::Unnamed;
        return true;
    }
    code = noTmpfile ? EOPNOTSUPP : errno;
    if (tmpfileUnsupported(code)) {
        const std::string base = nameOf(target_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = randomName(base);
            fd_ = ::openat(dirFd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                way_ = Way::NamedTemporary;
                tempName_ = name;
                tempSlot_ = registerTemporary(folder + "/" + name);
                return true;
            }
            code = errno;
            if (code != EEXIST)
                break;
        }
    }
    if (exists_ && folderRefuses(code)) {
        ::close(dirFd_);
        dirFd_ = -1;
        return inPlace();
    }
    ::close(dirFd_);
    dirFd_ = -1;
    return fail("open", code, path_);
}

bool ReplacingFile::write(const void* data, std::size_t n)
{
    if (fd_ < 0)
        return fail("write", EBADF, path_);
    if (!writeAll(fd_, data, n))
        return fail("write", errno, path_);
    written_ += n;
    // Start writing back as we go, so that the sync at the end has little left to wait for.
    if (way_ != Way::Direct && written_ - flushed_ >= writeBackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return true;
}

bool ReplacingFile::finishTemporary()
{
    if (exists_ && ::fchown(fd_, uid_, gid_) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), gid_) != 0) {
        // Not root, and not in the old file's group: the new file is ours, as any file we make.
    }
    if (::fchmod(fd_, mode_) != 0)
        return fail("write", errno, path_);
    if (::fsync(fd_) != 0)
        return fail("write", errno, path_);

    const std::string base = nameOf(target_);
    if (way_ == Way::Unnamed) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        auto linkAs = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, proc.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            const int code = errno;
            if (code == ENOENT && ::linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH) == 0)
                return 0;  // no /proc: the direct way needs privilege, but may be allowed
            return code;
        };
        int code = exists_ ? EEXIST : linkAs(base);  // a new name needs no rename
        if (code == EEXIST) {
            for (int attempt = 0; attempt < 100 && code != 0; ++attempt) {
                tempName_ = randomName(base);
                code = linkAs(tempName_);
                if (code != 0 && code != EEXIST)
                    break;
            }
            if (code != 0) {
                tempName_.clear();
                return fail("replace", code, path_);
            }
            if (::renameat(dirFd_, tempName_.c_str(), dirFd_, base.c_str()) != 0) {
                code = errno;
                ::unlinkat(dirFd_, tempName_.c_str(), 0);
                tempName_.clear();
                return fail("replace", code, path_);
            }
            tempName_.clear();
        } else if (code != 0) {
            return fail("replace", code, path_);
        }
    } else {
        if (::renameat(dirFd_, tempName_.c_str(), dirFd_, base.c_str()) != 0)
            return fail("replace", errno, path_);
        unregisterTemporary(std::exchange(tempSlot_, -1));
        tempName_.clear();
    }
    ::fsync(dirFd_);  // the new name itself survives a crash
    return true;
}

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return fail("write", EBADF, path_);
    bool ok = true;
    switch (way_) {
    case Way::Direct:
        break;
    case Way::InPlace:
        if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0 || ::fsync(fd_) != 0)
            ok = fail("write", errno, path_);
        break;
    case Way::Unnamed:
    case Way::NamedTemporary:
        ok = finishTemporary();
        break;
    }
    if (!ok) {
        discard();
        return false;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && way_ != Way::Direct)
        ok = fail("write", errno, path_);
    if (dirFd_ >= 0)
        ::close(std::exchange(dirFd_, -1));
    return ok;
}

void ReplacingFile::discard() noexcept
{
    if (way_ == Way::NamedTemporary && !tempName_.empty() && dirFd_ >= 0)
        ::unlinkat(dirFd_, tempName_.c_str(), 0);
    unregisterTemporary(std::exchange(tempSlot_, -1));
    tempName_.clear();
    closeFd();
    if (dirFd_ >= 0)
        ::close(std::exchange(dirFd_, -1));
}

// --- Temporary ---

Temporary::~Temporary()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Temporary::Temporary(Temporary&& other) noexcept { *this = std::move(other); }

Temporary& Temporary::operator=(Temporary&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        unnamed_ = other.unnamed_;
        written_ = std::exchange(other.written_, 0);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Temporary::open(std::string_view dir)
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    written_ = 0;
    error_ = {};
    std::vector<std::string> folders;
    if (!dir.empty())
        folders.emplace_back(dir);
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != 0)
        folders.emplace_back(t);
    folders.emplace_back("/tmp");
    for (const std::string& folder : folders) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        if (!error_)
            error_ = Error{errno, "open", folder};
    }
    // No O_TMPFILE anywhere: a named file, unlinked at once, is as private, only not linkable.
    for (const std::string& folder : folders) {
        std::string templ = folder + "/.quietvault.XXXXXX";
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            ::unlink(templ.c_str());
            unnamed_ = false;
            error_ = {};
            return true;
        }
    }
    return false;
}

bool Temporary::write(const void* data, std::size_t n)
{
    if (fd_ < 0 || !writeAll(fd_, data, n)) {
        error_ = Error{fd_ < 0 ? EBADF : errno, "write", "temporary file"};
        return false;
    }
    written_ += n;
    return true;
}

int Temporary::reopenForReading()
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        error_ = Error{errno, "read", "temporary file"};
    return fd;
}

bool Temporary::commitTo(std::string_view path)
{
    error_ = {};
    ReplacingFile out;
    if (!out.open(path)) {
        error_ = out.error();
        return false;
    }
    if (out.way() == Way::Unnamed && unnamed_) {
        // Link this file in instead of copying it: the same steps, on our descriptor.
        ::close(out.fd_);
        out.fd_ = fd_;
        out.written_ = written_;
        if (out.finishTemporary()) {
            out.fd_ = -1;
            out.discard();
            ::close(std::exchange(fd_, -1));
            written_ = 0;
            return true;
        }
        out.fd_ = -1;
        if (out.error().code != EXDEV) {
            error_ = out.error();
            return false;
        }
        // Another filesystem after all: copy.
        if (!out.open(path)) {
            error_ = out.error();
            return false;
        }
    }
    std::vector<unsigned char> chunk(copyChunk);
    bool ok = true;
    for (std::uint64_t pos = 0; ok && pos < written_;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), written_ - pos));
        const ssize_t r = ::pread(fd_, chunk.data(), want, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error_ = Error{r < 0 ? errno : EIO, "read", "temporary file"};
            ok = false;
            break;
        }
        ok = out.write(chunk.data(), static_cast<std::size_t>(r));
        pos += static_cast<std::uint64_t>(r);
    }
    ::explicit_bzero(chunk.data(), chunk.size());  // it held the result, maybe plaintext
    if (ok && !out.commit())
        ok = false;
    if (!ok && !error_)
        error_ = out.error();
    return ok;
}

}  // namespace qv::fileio
