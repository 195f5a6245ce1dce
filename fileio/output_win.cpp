// Windows: the result goes into a hidden temporary beside the target, marked for deletion from
// the moment it exists, so that a crash, a kill or Ctrl+C never leaves it behind (the system
// deletes it with the last handle). commit() flushes it, lifts the mark, and moves it over the
// target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A target that is
// read-only, or open in another program that does not let it be replaced, is refused at open(),
// before any work, and keeps its bytes.
#include "output.h"
#include "commit.h"

#include "win32.h"  // windows.h, before the C runtime's headers that need it

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace qv::fileio {

namespace {

constexpr std::size_t copyChunk = 256 * 1024;

// Named temporaries between the lifted deletion mark and the move: the only moment a temporary
// could outlive the program. A console handler removes them (Ctrl+C, Ctrl+Break, closing).
struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being changed, 2 holding a path
    std::array<wchar_t, 32768> path{};
};
std::array<Slot, 4> slots;

int registerTemporary(const std::wstring& path) noexcept
{
    if (path.size() >= slots[0].path.size())
        return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::copy(path.begin(), path.end(), slots[i].path.begin());
            slots[i].path[path.size()] = L'\0';
            slots[i].state.store(2);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregisterTemporary(int slot) noexcept
{
    if (slot >= 0)
        slots[static_cast<std::size_t>(slot)].state.store(0);
}

void closeHandle(HANDLE& h) noexcept
{
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

HANDLE handleOf(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::wstring fullPath(const std::wstring& path)
{
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(m);
    return full;
}

std::wstring folderOf(const std::wstring& full)
{
    const std::size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : full.substr(0, slash + 1);
}

std::wstring nameOf(const std::wstring& full)
{
    const std::size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring randomSuffix()
{
    static std::mt19937_64 gen{std::random_device{}()};
    static constexpr wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring s;
    for (int i = 0; i < 8; ++i)
        s += alphabet[gen() % (std::size(alphabet) - 1)];
    return s;
}

bool setDeleteMark(HANDLE h, bool on) noexcept
{
    FILE_DISPOSITION_INFO info {};
    info.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// A new hidden file in folder, marked for deletion at once: it never outlives its handle unless
// the mark is lifted. Readable by a second handle (reopenForReading), by nobody else's writes.
HANDLE createMarked(const std::wstring& folder, const std::wstring& base, std::wstring& name, DWORD& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + L"." + base + L"." + randomSuffix() + L".tmp";
        const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return h;
        }
        if (!setDeleteMark(h, true)) {
            error = ::GetLastError();
            ::CloseHandle(h);
            ::DeleteFileW(name.c_str());
            return INVALID_HANDLE_VALUE;
        }
        return h;
    }
    error = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
}

bool writeHandle(HANDLE h, const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const DWORD want = n > 0x40000000 ? 0x40000000u : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!::WriteFile(h, p, want, &done, nullptr)) {
            win::setErrnoFromLastError();
            return false;
        }
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

FileId idOf(HANDLE h) noexcept
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info))
        return {};
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.known = true;
    return id;
}



// Reads up to want bytes at offset at of h; false with errno set, got 0 at the end.
bool readAt(HANDLE h, unsigned char* p, std::size_t want, std::uint64_t at, DWORD& got)
{
    OVERLAPPED where {};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    got = 0;
    if (::ReadFile(h, p, static_cast<DWORD>(want), &got, &where))
        return true;
    if (::GetLastError() == ERROR_HANDLE_EOF)
        return true;
    win::setErrnoFromLastError();
    return false;
}

// Copies size bytes of h (from its start) to put, adding what it read to seen; readFailed tells a
// failed read from a failed write. errno is set on failure: ECANCELED for a stop when mayStop.
template <typename Put>
bool copyFrom(HANDLE h, std::uint64_t size, Put put, bool& readFailed, Digest& seen, Steps& steps, bool mayStop)
{
    std::vector<unsigned char> buf(copyChunk);
    bool ok = true;
    readFailed = false;
    for (std::uint64_t at = 0; ok && at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
        DWORD got = 0;
        if (!readAt(h, buf.data(), want, at, got) || got == 0) {
            if (got == 0)
                errno = EIO;
            readFailed = true;
            ok = false;
            break;
        }
        spoiled(testing::Spoil::Copies, buf.data(), got);
        seen.add(buf.data(), got);
        ok = put(buf.data(), got, at);
        at += got;
        if (ok && !steps.advance(got) && mayStop) {
            errno = ECANCELED;
            ok = false;
        }
    }
    const int saved = errno;
    ::SecureZeroMemory(buf.data(), buf.size());
    errno = saved;
    return ok;
}

enum class Check { Same, Differs, Failed };

// Reads h from its start to its end and compares what it holds with made. Failed with errno set
// when reading fails or, when mayStop, the caller stops it (ECANCELED).
Check readsBack(HANDLE h, const Digest& made, Steps& steps, bool mayStop)
{
    std::vector<unsigned char> buf(copyChunk);
    Digest seen;
    Check result = Check::Same;
    for (std::uint64_t at = 0; seen.size() <= made.size();) {
        DWORD got = 0;
        if (!readAt(h, buf.data(), buf.size(), at, got)) {
            result = Check::Failed;
            break;
        }
        if (got == 0)
            break;
        spoiled(testing::Spoil::Checks, buf.data(), got);
        seen.add(buf.data(), got);
        at += got;
        if (!steps.advance(got) && mayStop) {
            errno = ECANCELED;
            result = Check::Failed;
            break;
        }
    }
    if (result == Check::Same && !(seen == made))
        result = Check::Differs;
    const int saved = errno;
    ::SecureZeroMemory(buf.data(), buf.size());
    errno = saved;
    return result;
}

// A new handle for reading the file at name, which others may write and delete meanwhile: a
// driver that answers its own writer wrongly answers a new reader as it answers anyone.
HANDLE openToRead(const std::wstring& name)
{
    return ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// A handle closed with us.
struct OwnHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit OwnHandle(HANDLE handle) : h(handle) {}
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    ~OwnHandle() { closeHandle(h); }
};

}  // namespace

// --- Temporary ---

struct Temporary::State {
    int fd = -1;  // the C runtime's descriptor over the marked file
    std::wstring name;
    std::uint64_t written = 0;
    Digest made;
    std::string folder;
    Error error;

    void close() noexcept
    {
        if (fd >= 0)
            ::_close(fd);  // the deletion mark takes the file with the handle
        fd = -1;
    }
    ~State() { close(); }
};

// --- ReplacingFile ---

struct ReplacingFile::State {
    HANDLE file = INVALID_HANDLE_VALUE;  // the temporary; the target for InPlace and Direct
    int descriptor = -1;                 // openDescriptor: a duplicate of the caller's
    Way way = Way::Direct;
    std::string path;                    // as given, for messages
    std::string target;
    std::wstring wideTarget;
    std::wstring tempName;
    int tempSlot = -1;
    std::uint64_t written = 0;
    Digest made; // NamedTemporary: what was written
    Temporary spool;                     // InPlace, Held: the result until commit()
    Spool spoolIn = Spool::BesideOrTemporaryFolder;
    Error error;

    bool fail(std::string_view action, int code)
    {
        error = Error{code, std::string(action), path};
        return false;
    }
    bool failLast(std::string_view action) { return fail(action, win::errnoOf(::GetLastError())); }
    bool startSpool();
    bool commit(Steps& steps);
    bool finishTemporary(Steps& steps);
    bool checkSpool(const Temporary& from, HANDLE rd, Steps& steps);
    bool copyIn(const Temporary& from, Steps& steps);
    bool sendOut(const Temporary& from, Steps& steps);
    bool put(const void* data, std::size_t n)
    {
        if (descriptor >= 0)
            return writeAll(descriptor, data, n);
        return writeHandle(file, data, n);
    }
    void drop() noexcept
    {
        closeHandle(file);  // a marked temporary goes with its handle
        if (!tempName.empty() && tempSlot >= 0)
            ::DeleteFileW(tempName.c_str());
        unregisterTemporary(std::exchange(tempSlot, -1));
        tempName.clear();
        if (descriptor >= 0)
            ::_close(descriptor);
        descriptor = -1;
        spool = Temporary();
    }
    ~State() { drop(); }
};

FileId identify(int fd) noexcept
{
    if (fd < 0)
        return {};
    return idOf(handleOf(fd));
}

bool writeAll(int fd, const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const unsigned want = n > 0x40000000 ? 0x40000000u : static_cast<unsigned>(n);
        const int w = ::_write(fd, p, want);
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
            ::DeleteFileW(s.path.data());
}

std::optional<int> descriptorNamed(std::string_view) { return std::nullopt; }

std::optional<std::uint64_t> freeSpace(std::string_view folder)
{
    ULARGE_INTEGER available {};
    if (!::GetDiskFreeSpaceExW(win::widen(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

bool outOfSpace(int code) noexcept { return code == ENOSPC; }

namespace testing {
void pretendNoTmpfile(bool) noexcept {}  // Windows always uses a named, marked temporary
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

bool ReplacingFile::isOpen() const noexcept
{
    return s_->file != INVALID_HANDLE_VALUE || s_->descriptor >= 0 || s_->spool.fd() >= 0;
}
Way ReplacingFile::way() const noexcept { return s_->way; }
const Error& ReplacingFile::error() const noexcept { return s_->error; }
const std::string& ReplacingFile::target() const noexcept { return s_->target; }

bool ReplacingFile::State::startSpool()
{
    const std::string folder = descriptor >= 0 || wideTarget.empty() ? std::string() : win::narrow(folderOf(wideTarget));
    if (spool.open(folder, spoolIn))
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
    s.descriptor = ::_dup(fd);  // the same open file: its position shared
    if (s.descriptor < 0)
        return s.fail("write", errno);
    ::_setmode(s.descriptor, _O_BINARY);
    s.way = input.known && identify(fd) == input ? Way::Held : Way::Direct;
    return s.way == Way::Direct || s.startSpool();
}

bool ReplacingFile::open(std::string_view pathView, const FileId& input, Spool spool)
{
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.path = std::string(pathView);
    s.spoolIn = spool;
    s.target = s.path;
    if (s.path.empty())
        return s.fail("open", ENOENT);
    s.wideTarget = fullPath(win::widen(s.path));

    // The target itself, opened as the replacement will need it: a read-only file, or one open in
    // a program that does not share it, is refused here, before any work.
    const DWORD attributes = ::GetFileAttributesW(s.wideTarget.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return s.fail("open", EISDIR);
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return s.fail("open", EACCES);
    HANDLE target = INVALID_HANDLE_VALUE;
    if (exists) {
        target = ::CreateFileW(s.wideTarget.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (target == INVALID_HANDLE_VALUE) {
            // A device such as NUL opens for writing, not for deletion.
            target = ::CreateFileW(s.wideTarget.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            if (target == INVALID_HANDLE_VALUE || ::GetFileType(target) == FILE_TYPE_DISK) {
                const DWORD error = target == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SHARING_VIOLATION;
                closeHandle(target);
                s.fail("open", win::errnoOf(error));
                if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
                    s.error.reason = "it is open in another program";
                return false;
            }
        }
    } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return s.fail("open", win::errnoOf(error));
    }

    if (target != INVALID_HANDLE_VALUE) {
        const bool isInput = input.known && idOf(target) == input;
        if (::GetFileType(target) != FILE_TYPE_DISK) {
            // A device or a pipe: written as it is.
            s.file = target;
            s.way = isInput ? Way::Held : Way::Direct;
            return s.way == Way::Direct || s.startSpool();
        }
        BY_HANDLE_FILE_INFORMATION info {};
        const bool linked = ::GetFileInformationByHandle(target, &info) && info.nNumberOfLinks > 1;
        if (linked) {
            // Every name of a file with hard links must see the result: it is copied in at commit.
            s.file = target;
            s.way = Way::InPlace;
            return s.startSpool();
        }
        closeHandle(target);
    }

    DWORD error = 0;
    s.file = createMarked(folderOf(s.wideTarget), nameOf(s.wideTarget), s.tempName, error);
    if (s.file == INVALID_HANDLE_VALUE) {
        s.tempName.clear();
        return s.fail("open", win::errnoOf(error));
    }
    s.way = Way::NamedTemporary;
    return true;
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
    if (s.file == INVALID_HANDLE_VALUE && s.descriptor < 0)
        return s.fail("write", EBADF);
    if (!s.put(data, n))
        return s.fail("write", errno);
    if (s.way != Way::Direct) // only what is read back needs the hash
        s.made.add(data, n);
    s.written += n;
    return true;
}

bool ReplacingFile::State::finishTemporary(Steps& steps)
{
    if (!::FlushFileBuffers(file))
        return failLast("write");
    // From here until the move the temporary has a name without the mark: a console handler
    // still removes it.
    tempSlot = registerTemporary(tempName);
    if (!setDeleteMark(file, false))
        return failLast("write");
    // Read back through a new handle (a file marked for deletion opens for no one) before
    // anything is moved: what the target gets is what was made, or it stays as it was.
    {
        const OwnHandle rd(openToRead(tempName));
        Check check = Check::Failed;
        if (rd.h == INVALID_HANDLE_VALUE)
            win::setErrnoFromLastError();
        else
            check = readsBack(rd.h, made, steps, true);
        if (check != Check::Same) {
            const int code = errno;
            setDeleteMark(file, true);
            closeHandle(file);
            unregisterTemporary(std::exchange(tempSlot, -1));
            tempName.clear();
            if (check == Check::Differs) {
                error = mismatch(path, true);
                return false;
            }
            return fail(code == ECANCELED ? "write" : "read", code);
        }
    }
    closeHandle(file);
    if (!::MoveFileExW(tempName.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(tempName.c_str());
        unregisterTemporary(std::exchange(tempSlot, -1));
        tempName.clear();
        return fail("replace", win::errnoOf(code));
    }
    // Hidden only while it was a temporary.
    const DWORD attributes = ::GetFileAttributesW(wideTarget.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(wideTarget.c_str(),
                             attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
    unregisterTemporary(std::exchange(tempSlot, -1));
    tempName.clear();
    return true;
}

// The temporary a result waits in, read whole through rd before anything of the target changes:
// a copy that will write as it reads must not find out half way that it reads other bytes.
bool ReplacingFile::State::checkSpool(const Temporary& from, HANDLE rd, Steps& steps)
{
    switch (readsBack(rd, from.digest(), steps, true)) {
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

// The finished result over a file that must stay the same file (hard links): from the first
// byte written to the end, a crash or an I/O error leaves it part new, part old. Then it is read
// back through a new handle: a mismatch found there is told, though the file is changed by then.
bool ReplacingFile::State::copyIn(const Temporary& from, Steps& steps)
{
    const OwnHandle own(openToRead(from.s_->name));
    const HANDLE rd = own.h != INVALID_HANDLE_VALUE ? own.h : handleOf(from.fd());
    if (!checkSpool(from, rd, steps))
        return false;
    LARGE_INTEGER zero {};
    if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
        return failLast("write");
    bool readFailed = false;
    Digest seen;
    const bool ok = copyFrom(rd, from.size(),
        [&](const unsigned char* p, std::size_t n, std::uint64_t) { return writeHandle(file, p, n); }, readFailed,
        seen, steps, false);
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
    if (!::SetEndOfFile(file) || !::FlushFileBuffers(file))
        return failLast("write");
    const OwnHandle back(openToRead(wideTarget));
    if (back.h == INVALID_HANDLE_VALUE)
        return failLast("read");
    switch (readsBack(back.h, from.digest(), steps, false)) {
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

// The finished result written to a target as it stands (a device, a pipe, a descriptor). Nothing
// there can be read back; what the copy read is checked, and the whole temporary before it.
bool ReplacingFile::State::sendOut(const Temporary& from, Steps& steps)
{
    const OwnHandle own(openToRead(from.s_->name));
    const HANDLE rd = own.h != INVALID_HANDLE_VALUE ? own.h : handleOf(from.fd());
    if (!checkSpool(from, rd, steps))
        return false;
    bool readFailed = false;
    Digest seen;
    const bool ok = copyFrom(rd, from.size(),
        [&](const unsigned char* p, std::size_t n, std::uint64_t) { return put(p, n); }, readFailed, seen, steps,
        false);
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
        steps.total = 3 * s.spool.size();  // checked, copied, read back
        break;
    case Way::Held:
        steps.total = 2 * s.spool.size();  // checked, copied
        break;
    case Way::Unnamed:
    case Way::NamedTemporary:
        steps.total = s.written;  // read back
        break;
    }
    return s.commit(steps);
}

bool ReplacingFile::State::commit(Steps& steps)
{
    bool ok = true;
    switch (way) {
    case Way::Direct:
        if (file == INVALID_HANDLE_VALUE && descriptor < 0)
            return fail("write", EBADF);
        break;
    case Way::InPlace:
        if (file == INVALID_HANDLE_VALUE || spool.fd() < 0)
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
        if (file == INVALID_HANDLE_VALUE)
            return fail("write", EBADF);
        ok = finishTemporary(steps);
        break;
    }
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
    std::vector<std::wstring> folders;
    if (!dir.empty())
        folders.push_back(fullPath(win::widen(dir)));
    std::array<wchar_t, MAX_PATH + 2> temp{};
    if (where == Spool::BesideOrTemporaryFolder) {
        if (const DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()); n > 0 && n < temp.size())
            folders.emplace_back(temp.data(), n);
    } else if (folders.empty()) {
        s.error = Error{EINVAL, "open", "temporary file"};
        return false;
    }
    for (std::wstring folder : folders) {
        if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        DWORD error = 0;
        std::wstring name;
        const HANDLE h = createMarked(folder, L"quietvault", name, error);
        if (h == INVALID_HANDLE_VALUE) {
            if (!s.error)
                s.error = Error{win::errnoOf(error), "open", win::narrow(folder)};
            continue;
        }
        s.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
        if (s.fd < 0) {
            ::CloseHandle(h);
            continue;
        }
        s.name = name;
        s.folder = win::narrow(folder);
        s.error = {};
        return true;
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
    // A second handle of its own, at offset 0; the file is marked, so it must share deletion.
    const HANDLE h = ::CreateFileW(s_->name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        s_->error = Error{win::errnoOf(::GetLastError()), "read", "temporary file"};
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(h);
        s_->error = Error{errno, "read", "temporary file"};
    }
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
    ReplacingFile::State* o = out.s_.get();
    Steps steps{&progress};
    bool ok = true;
    if (o->way == Way::InPlace || o->way == Way::Held) {
        // This temporary is finished already: copied straight in, not through another one.
        o->spool = Temporary();
        steps.total = (o->way == Way::InPlace ? 3 : 2) * s.written;
        ok = o->way == Way::InPlace ? o->copyIn(*this, steps) : o->sendOut(*this, steps);
        if (ok)
            out.discard();
    } else {
        // Read through a handle of its own, and checked against what was written to it, before
        // the copy may replace anything.
        steps.total = 2 * s.written;  // copied, read back
        const OwnHandle own(openToRead(s.name));
        bool readFailed = false;
        Digest seen;
        ok = copyFrom(own.h != INVALID_HANDLE_VALUE ? own.h : handleOf(s.fd), s.written,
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
