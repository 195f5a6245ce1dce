// Replacing a file safely: what stands at the path afterwards, what any other name sees, and
// that nothing is left behind or changed when the write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>

#include "fileio/output.h"

namespace fs = std::filesystem;
using qv::fileio::ReplacingFile;
using qv::fileio::Temporary;
using qv::fileio::Way;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

struct stat statOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Runs body in a child process (for limits and identities that must not touch the test
// runner) and returns its exit status; the body's failures show as a non-zero status.
template <class F>
int inChild(F body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool replace(const fs::path& p, const std::string& bytes, Way* way = nullptr)
{
    ReplacingFile f;
    if (!f.open(p.string()))
        return false;
    if (way != nullptr)
        *way = f.way();
    return f.write(bytes.data(), bytes.size()) && f.commit();
}

class FileIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qvfileio.XXXXXX";
        dir = ::mkdtemp(templ);
        ::umask(022);
    }
    void TearDown() override
    {
        qv::fileio::testing::pretendNoTmpfile(false);
        ::chmod(dir.c_str(), 0700);
        fs::remove_all(dir);
    }
    fs::path dir;
};

}  // namespace

// Both ways that go through a temporary: the result appears whole, with the right mode, and
// nothing else is left in the folder.
TEST_F(FileIo, NewAndReplacedFilesThroughATemporary)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "O_TMPFILE");
        qv::fileio::testing::pretendNoTmpfile(named);
        const fs::path out = dir / (named ? "named" : "unnamed");
        Way way{};
        ASSERT_TRUE(replace(out, "first", &way));
        EXPECT_EQ(way, named ? Way::NamedTemporary : Way::Unnamed);
        EXPECT_EQ(slurp(out), "first");
        EXPECT_EQ(statOf(out).st_mode & 07777, 0644U) << "a new file gets 0666 & ~umask";

        ::chmod(out.c_str(), 06750);
        const ino_t before = statOf(out).st_ino;
        ASSERT_TRUE(replace(out, "second, longer"));
        EXPECT_EQ(slurp(out), "second, longer");
        EXPECT_NE(statOf(out).st_ino, before) << "replaced by a new file, not rewritten";
        EXPECT_EQ(statOf(out).st_mode & 07777, 0750U) << "mode kept, set-user-ID and set-group-ID dropped";
    }
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"named", "unnamed"}));
}

TEST_F(FileIo, OwnerAndGroupAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const fs::path out = dir / "out";
    spit(out, "old");
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replace(out, "new"));
    EXPECT_EQ(statOf(out).st_uid, 65534U);
    EXPECT_EQ(statOf(out).st_gid, 65534U);
}

// Another user's file in a folder of our own, as an unprivileged user: one we may not write is
// refused and stays as it was, though the folder would let us put a new file in its place; one
// we may write is rewritten in place, since a new file could not keep its owner or its group.
TEST_F(FileIo, AnotherUsersFileInOurFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make the other user's file";
    struct Row { const char* name; uid_t uid; gid_t gid; mode_t mode; bool saved; };
    const Row rows[] = {
        {"root's 0644 file", 0, 0, 0644, false},
        {"root's 0666 file", 0, 0, 0666, true},
        {"our 0664 file in a group we are not in", 65534, 0, 0664, true},
    };
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path out = dir / "out";
        spit(out, "old");
        ASSERT_EQ(::chown(out.c_str(), r.uid, r.gid), 0);
        ASSERT_EQ(::chmod(out.c_str(), r.mode), 0);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const int status = inChild([&] {
            ::close(pipeFds[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 10;
            ReplacingFile f;
            std::string said;
            if (f.open(out.string()) && f.write("new", 3) && f.commit())
                said = f.way() == Way::InPlace ? "in place" : "replaced";
            else
                said = f.error().message();
            (void)qv::fileio::writeAll(pipeFds[1], said.data(), said.size());
            return 0;
        });
        ::close(pipeFds[1]);
        char buf[512];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        ::close(pipeFds[0]);
        ASSERT_EQ(status, 0);
        const std::string said(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(said, r.saved ? "in place" : "cannot open '" + out.string() + "': Permission denied");
        EXPECT_EQ(slurp(out), r.saved ? "new" : "old");
        EXPECT_EQ(statOf(out).st_uid, r.uid);
        EXPECT_EQ(statOf(out).st_gid, r.gid);
        EXPECT_EQ(statOf(out).st_mode & 07777, r.mode);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
    }
}

// Nothing is visible before commit, and a discarded result leaves the old file as it was.
TEST_F(FileIo, NothingShowsBeforeCommitAndDiscardLeavesNoTrace)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "O_TMPFILE");
        qv::fileio::testing::pretendNoTmpfile(named);
        const fs::path out = dir / "out";
        spit(out, "old");
        {
            ReplacingFile f;
            ASSERT_TRUE(f.open(out.string()));
            ASSERT_TRUE(f.write("partial", 7));
            EXPECT_EQ(slurp(out), "old");
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path() != out)
                    EXPECT_EQ(statOf(e.path()).st_mode & 0077, 0U) << "a temporary only its owner can read";
        }
        EXPECT_EQ(slurp(out), "old");
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
    }
}

// What stands at the path is not always a plain file with one name.
TEST_F(FileIo, LinksFifosAndDevices)
{
    // A symbolic link, relative, into another folder: the link stays and its target changes.
    fs::create_directory(dir / "real");
    spit(dir / "real" / "target", "old");
    fs::create_symlink("real/target", dir / "link");
    Way way{};
    ASSERT_TRUE(replace(dir / "link", "through the link", &way));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "real" / "target"), "through the link");
    EXPECT_EQ(way, Way::Unnamed);

    // A dangling link makes its target.
    fs::create_symlink("real/new", dir / "dangling");
    ASSERT_TRUE(replace(dir / "dangling", "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(slurp(dir / "real" / "new"), "made");

    // Hard links: every name sees the result, and a shorter result is not followed by old bytes.
    spit(dir / "a", "a long old content");
    fs::create_hard_link(dir / "a", dir / "b");
    ASSERT_TRUE(replace(dir / "a", "short", &way));
    EXPECT_EQ(way, Way::InPlace);
    EXPECT_EQ(slurp(dir / "b"), "short");
    EXPECT_EQ(statOf(dir / "a").st_ino, statOf(dir / "b").st_ino);

    // A FIFO is written to, and stays a FIFO.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = slurp(dir / "fifo"); });
    ASSERT_TRUE(replace(dir / "fifo", "into the pipe", &way));
    reader.join();
    EXPECT_EQ(way, Way::Direct);
    EXPECT_EQ(got, "into the pipe");
    EXPECT_TRUE(S_ISFIFO(statOf(dir / "fifo").st_mode));

    // A device stays the device.
    ASSERT_TRUE(replace("/dev/null", "nothing", &way));
    EXPECT_EQ(way, Way::Direct);
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
}

// A writable file in a folder where no temporary can be made is rewritten in place.
TEST_F(FileIo, WritableFileInAnUnwritableFolder)
{
    fs::create_directory(dir / "locked");
    const fs::path out = dir / "locked" / "out";
    spit(out, "old contents");
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // root ignores folder permissions
    ASSERT_EQ(::chown(out.c_str(), user, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const int status = inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 10;
        Way way{};
        if (!replace(out, "new", &way))
            return 11;
        return way == Way::InPlace ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(out), "new");
    EXPECT_EQ(namesIn(dir / "locked"), std::set<std::string>{"out"});
}

// A full disk (here a file size limit) fails the write with the system's reason, leaves the old
// file byte-identical and leaves no temporary.
TEST_F(FileIo, FullDiskLeavesTheOldFile)
{
    const std::string old(3000, 'o');
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "O_TMPFILE");
        const fs::path out = dir / "out";
        spit(out, old);
        const int status = inChild([&] {
            qv::fileio::testing::pretendNoTmpfile(named);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
            ReplacingFile f;
            if (!f.open(out.string()))
                return 11;
            const std::string chunk(1000, 'n');
            for (int i = 0; i < 10; ++i)
                if (!f.write(chunk.data(), chunk.size()))
                    return f.error().message() == "cannot write '" + out.string() + "': File too large" ? 0 : 12;
            return 13;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(out), old);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
    }
}

TEST_F(FileIo, ErrorsNameTheFileAndTheReason)
{
    struct Case { const char* name; fs::path path; std::string message; };
    fs::create_directory(dir / "folder");
    const Case cases[] = {
        {"missing folder", dir / "nope" / "x", "cannot open '" + (dir / "nope" / "x").string() + "': No such file or directory"},
        {"a folder", dir / "folder", "cannot open '" + (dir / "folder").string() + "': Is a directory"},
    };
    for (const Case& c : cases) {
        ReplacingFile f;
        EXPECT_FALSE(f.open(c.path.string())) << c.name;
        EXPECT_EQ(f.error().message(), c.message) << c.name;
    }
}

// A named temporary is removed by the signal-handler call, as quietvault-cli does on SIGINT.
TEST_F(FileIo, RemoveTemporariesFromASignalHandler)
{
    qv::fileio::testing::pretendNoTmpfile(true);
    spit(dir / "out", "old");
    ReplacingFile f;
    ASSERT_TRUE(f.open((dir / "out").string()));
    ASSERT_TRUE(f.write("partial", 7));
    EXPECT_EQ(namesIn(dir).size(), 2U);
    qv::fileio::removeTemporaries();
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
    EXPECT_EQ(slurp(dir / "out"), "old");
}

// A result made before its place was chosen, then committed: linked in on the same filesystem,
// copied from another; either way by the same replacing rules.
TEST_F(FileIo, TemporaryCommittedLater)
{
    const std::string big(300000, 'r');  // more than one copy chunk
    // /dev/shm is a tmpfs on Linux: another filesystem than the test's folder, so a copy.
    const bool otherFs = fs::is_directory("/dev/shm") && statOf("/dev/shm").st_dev != statOf(dir).st_dev;
    for (const char* where : {"same folder", "another filesystem"}) {
        SCOPED_TRACE(where);
        if (std::string(where) == "another filesystem" && !otherFs)
            continue;
        const fs::path out = dir / "out";
        spit(out, "old");
        ::chmod(out.c_str(), 0604);
        Temporary t;
        ASSERT_TRUE(t.open(std::string(where) == "same folder" ? dir.string() : std::string("/dev/shm")));
        ASSERT_TRUE(t.write(big.data(), big.size()));
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
        ASSERT_TRUE(t.commitTo(out.string())) << t.error().message();
        EXPECT_EQ(slurp(out), big);
        EXPECT_EQ(statOf(out).st_mode & 07777, 0604U);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"out"});
    }
    // Into a FIFO it is a stream, as with any result.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    Temporary t;
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.write("queued", 6));
    std::string got;
    std::thread reader([&] { got = slurp(dir / "fifo"); });
    ASSERT_TRUE(t.commitTo((dir / "fifo").string()));
    reader.join();
    EXPECT_EQ(got, "queued");
}

namespace {

// Every kind of OUT, and OUT being the very file the result is read from. What must hold for
// each: nothing reaches OUT before commit (unless it streams by nature: a FIFO, a descriptor of
// its own), a discarded result leaves it as it was, the input reads whole and unchanged to its
// end, and after commit every name of OUT sees the result.
enum class Kind { Plain, HardLinked, UnwritableFolder, Symlink, Fifo, StdoutAppended };
constexpr Kind kinds[] = {Kind::Plain, Kind::HardLinked, Kind::UnwritableFolder, Kind::Symlink, Kind::Fifo,
    Kind::StdoutAppended};

const char* nameOf(Kind k)
{
    switch (k) {
    case Kind::Plain: return "plain file";
    case Kind::HardLinked: return "hard-linked file";
    case Kind::UnwritableFolder: return "writable file in an unwritable folder";
    case Kind::Symlink: return "symbolic link";
    case Kind::Fifo: return "FIFO";
    case Kind::StdoutAppended: return "/dev/stdout opened with >>";
    }
    return "?";
}

// Reads fd from where it stands to its end.
std::string drain(int fd)
{
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// One row; "" when it holds, else what went wrong. Runs as whoever calls it.
std::string checkOut(const fs::path& dir, Kind kind, bool sameAsInput, bool discardInstead)
{
    const std::string old = "old contents, longer than the result\n";
    const std::string result = "new result\n";
    const std::string other = "the input of another file\n";
    fs::path path;               // what open() is given
    std::vector<fs::path> names;  // every name that must see the result
    switch (kind) {
    case Kind::Plain:
        path = dir / "plain";
        names = {path};
        break;
    case Kind::HardLinked:
        path = dir / "a";
        spit(path, old);
        fs::create_hard_link(path, dir / "b");
        names = {path, dir / "b"};
        break;
    case Kind::UnwritableFolder:
        fs::create_directory(dir / "locked");
        path = dir / "locked" / "out";
        names = {path};
        break;
    case Kind::Symlink:
        fs::create_directory(dir / "real");
        path = dir / "link";
        fs::create_symlink("real/target", path);
        names = {dir / "real" / "target"};
        break;
    case Kind::Fifo:
        path = dir / "fifo";
        if (::mkfifo(path.c_str(), 0600) != 0)
            return "mkfifo";
        break;
    case Kind::StdoutAppended:
        path = "/dev/stdout";
        names = {dir / "log"};
        break;
    }
    for (const fs::path& n : names)
        spit(n, old);
    if (kind == Kind::UnwritableFolder && ::chmod((dir / "locked").c_str(), 0555) != 0)
        return "chmod";

    // The input: the file behind OUT itself, or another one.
    std::thread feeder;
    int input = -1;
    if (kind == Kind::Fifo && sameAsInput) {
        feeder = std::thread([&] {
            const int w = ::open(path.c_str(), O_WRONLY);
            (void)qv::fileio::writeAll(w, old.data(), old.size());
            ::close(w);
        });
        input = ::open(path.c_str(), O_RDONLY);
    } else if (sameAsInput) {
        input = ::open((kind == Kind::Fifo ? path : names.front()).c_str(), O_RDONLY);
    } else {
        spit(dir / "input", other);
        input = ::open((dir / "input").c_str(), O_RDONLY);
    }
    if (input < 0)
        return "open input";
    const std::string expectedInput = sameAsInput ? old : other;

    // Standard output, appended to the log, for this row only.
    int savedStdout = -1;
    if (kind == Kind::StdoutAppended) {
        const int log = ::open(names.front().c_str(), O_WRONLY | O_APPEND);
        savedStdout = ::dup(1);
        ::dup2(log, 1);
        ::close(log);
    }
    std::string problem;
    std::string fromFifo;
    std::thread reader;
    auto startReader = [&] {
        reader = std::thread([&] { fromFifo = slurp(path); });
    };
    {
        if (kind == Kind::Fifo && !sameAsInput)
            startReader();  // opening a FIFO to write waits for its reader
        ReplacingFile f;
        if (!f.open(path.string(), qv::fileio::identify(input)))
            problem = "open: " + f.error().message();
        if (problem.empty() && !f.write(result.data(), 4))
            problem = "write: " + f.error().message();
        if (problem.empty() && !f.write(result.data() + 4, result.size() - 4))
            problem = "write: " + f.error().message();
        if (problem.empty() && !f.streams())
            for (const fs::path& n : names)
                if (slurp(n) != old)
                    problem = n.string() + " changed before commit: '" + slurp(n) + "'";
        // The input reads whole and as it was, after the result has been written.
        if (problem.empty()) {
            if (feeder.joinable())
                feeder.join();
            const std::string in = kind == Kind::Fifo && sameAsInput ? drain(input) : [&] {
                ::lseek(input, 0, SEEK_SET);
                return drain(input);
            }();
            if (in != expectedInput)
                problem = "the input read '" + in + "'";
        }
        if (problem.empty()) {
            if (discardInstead) {
                f.discard();
            } else {
                if (kind == Kind::Fifo && sameAsInput) {
                    // Our own end must not take what is meant for the reader.
                    ::close(std::exchange(input, -1));
                    startReader();
                }
                if (!f.commit())
                    problem = "commit: " + f.error().message();
            }
        }
        if (!problem.empty())
            f.discard();
    }
    if (feeder.joinable())
        feeder.join();
    if (reader.joinable()) {
        if (!problem.empty() || discardInstead) {
            const int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                ::close(unblock);
        }
        reader.join();
    }
    if (savedStdout >= 0) {
        ::dup2(savedStdout, 1);
        ::close(savedStdout);
    }
    if (input >= 0)
        ::close(input);
    if (!problem.empty())
        return problem;

    const bool streamed = kind == Kind::Fifo ? !sameAsInput : kind == Kind::StdoutAppended && !sameAsInput;
    std::string expected = discardInstead ? (streamed ? old + result : old) : (kind == Kind::StdoutAppended ? old + result : result);
    if (discardInstead && kind == Kind::Fifo)
        expected = sameAsInput ? "" : result;
    if (kind == Kind::Fifo) {
        if (fromFifo != expected)
            return "the FIFO's reader got '" + fromFifo + "'";
        return {};
    }
    for (const fs::path& n : names)
        if (slurp(n) != expected)
            return n.string() + " holds '" + slurp(n) + "'";
    if (kind == Kind::HardLinked && statOf(names[0]).st_ino != statOf(names[1]).st_ino)
        return "the hard link was broken";
    if (kind == Kind::Symlink && !fs::is_symlink(path))
        return "the link was replaced";
    return {};
}

}  // namespace

TEST_F(FileIo, EveryKindOfOutAndTheInputItself)
{
    for (const Kind kind : kinds)
        for (const bool same : {false, true})
            for (const bool discard : {false, true})
                for (const bool nobody : {false, true}) {
                    // Permissions only bind an unprivileged user: as root the unwritable folder
                    // takes the way through a temporary, as nobody the rewrite in place.
                    if (nobody && ::geteuid() != 0)
                        continue;
                    const std::string row = std::string(nameOf(kind)) + (same ? ", the input itself" : "")
                        + (discard ? ", discarded" : "") + (nobody ? ", as nobody" : "");
                    SCOPED_TRACE(row);
                    const fs::path rowDir = dir / std::to_string(std::hash<std::string>{}(row));
                    fs::create_directory(rowDir);
                    if (!nobody) {
                        EXPECT_EQ(checkOut(rowDir, kind, same, discard), "");
                        continue;
                    }
                    ASSERT_EQ(::chown(rowDir.c_str(), 65534, 65534), 0);
                    ::chmod(dir.c_str(), 0755);
                    int pipeFds[2];
                    ASSERT_EQ(::pipe(pipeFds), 0);
                    const int status = inChild([&] {
                        ::close(pipeFds[0]);
                        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                            return 10;
                        const std::string problem = checkOut(rowDir, kind, same, discard);
                        (void)qv::fileio::writeAll(pipeFds[1], problem.data(), problem.size());
                        return problem.empty() ? 0 : 1;
                    });
                    ::close(pipeFds[1]);
                    EXPECT_EQ(drain(pipeFds[0]), "");
                    EXPECT_EQ(status, 0);
                    ::close(pipeFds[0]);
                }
}

// Rewriting in place on a full filesystem: the result waiting whole finds the lack of space
// before anything of OUT changes, whether the space runs out while the result is made or only
// when it is copied in.
TEST_F(FileIo, InPlaceOnAFullFilesystemLeavesOutAsItWas)
{
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string old(100 * 1024, 'o');
    for (const std::size_t size : {std::size_t{600} * 1024, std::size_t{2} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        spit(small / "a", old);
        fs::create_hard_link(small / "a", small / "b");
        {
            ReplacingFile f;
            ASSERT_TRUE(f.open((small / "a").string())) << f.error().message();
            EXPECT_EQ(f.way(), Way::InPlace);
            const std::string chunk(64 * 1024, 'n');
            bool ok = true;
            for (std::size_t done = 0; ok && done < size; done += chunk.size())
                ok = f.write(chunk.data(), chunk.size());
            if (ok)
                ok = f.commit();
            EXPECT_FALSE(ok);
            EXPECT_EQ(f.error().code, ENOSPC) << f.error().message();
        }
        EXPECT_EQ(slurp(small / "a"), old);
        EXPECT_EQ(slurp(small / "b"), old);
        EXPECT_EQ(namesIn(small), (std::set<std::string>{"a", "b"}));
        fs::remove(small / "a");
        fs::remove(small / "b");
    }
    ::umount2(small.c_str(), MNT_DETACH);
}

// XXH64 fed in pieces of any size: the values of the reference implementation (xxhsum -H1), and
// the same value however the bytes are cut, as writes and reads cut them differently.
TEST(Digest, KnownValuesInPiecesOfAnySize)
{
    struct Row {
        std::string bytes;
        std::uint64_t value;
    };
    const Row rows[] = {
        { "", 0xEF46DB3751D8E999ULL },
        { "a", 0xD24EC4F1A98C6E5BULL },
        { "abc", 0x44BC2CF5AD770999ULL },
    };
    for (const Row& r : rows) {
        qv::fileio::Digest d;
        d.add(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(d.value(), r.value) << r.bytes;
    }
    std::string bytes(203, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    qv::fileio::Digest whole;
    whole.add(bytes.data(), bytes.size());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
        for (const std::size_t step : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 33 } }) {
            qv::fileio::Digest pieces;
            pieces.add(bytes.data(), cut);
            for (std::size_t at = cut; at < bytes.size(); at += step)
                pieces.add(bytes.data() + at, std::min(step, bytes.size() - at));
            ASSERT_TRUE(pieces == whole) << "cut at " << cut << ", then by " << step;
        }
    qv::fileio::Digest other;
    bytes[100] ^= 1;
    other.add(bytes.data(), bytes.size());
    EXPECT_FALSE(other == whole);
}

// A file system that hands back other bytes than it was given (here: every read of a copy, or
// every read that checks a result, comes back as zeros, as a user-space FAT driver answers a read
// through the handle that wrote): the save fails naming the file, and leaves the old file as it
// was and nothing beside it. Only a rewrite in place whose copy itself reads wrong has changed the
// file by the time it knows.
TEST_F(FileIo, BytesThatReadBackWrongAreNeverASuccess)
{
    using qv::fileio::testing::Spoil;
    using qv::fileio::testing::spoilReads;
    enum class How { Replacing, NamedReplacing, HardLinked, Committed, CommittedElsewhere, CommittedLinked };
    struct Row {
        const char* name;
        How how;
        Spoil spoil;
        const char* says;
        bool oldKept;
    };
    const Row rows[] = {
        { "O_TMPFILE, read back", How::Replacing, Spoil::Checks, "the saved file reads back", true },
        { "named temporary, read back", How::NamedReplacing, Spoil::Checks, "the saved file reads back", true },
        { "in place, its temporary checked", How::HardLinked, Spoil::Checks, "its temporary copy reads back", true },
        { "in place, the copy", How::HardLinked, Spoil::Copies, "its temporary copy reads back", false },
        { "temporary linked in, read back", How::Committed, Spoil::Checks, "the saved file reads back", true },
        { "temporary copied, the copy", How::CommittedElsewhere, Spoil::Copies, "its temporary copy reads back", true },
        { "temporary copied, read back", How::CommittedElsewhere, Spoil::Checks, "the saved file reads back", true },
        { "temporary copied in place", How::CommittedLinked, Spoil::Checks, "its temporary copy reads back", true },
    };
    const bool otherFs = fs::is_directory("/dev/shm") && statOf("/dev/shm").st_dev != statOf(dir).st_dev;
    const std::string result(300000, 'r'); // more than one chunk of a copy
    const std::string old = "old contents";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.how == How::CommittedElsewhere && !otherFs)
            continue;
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path out = dir / "out";
        spit(out, old);
        std::set<std::string> names { "out" };
        if (r.how == How::HardLinked || r.how == How::CommittedLinked) {
            fs::create_hard_link(out, dir / "other name");
            names.insert("other name");
        }
        qv::fileio::testing::pretendNoTmpfile(r.how == How::NamedReplacing);
        bool ok = false;
        std::string message;
        if (r.how == How::Replacing || r.how == How::NamedReplacing || r.how == How::HardLinked) {
            ReplacingFile f;
            ASSERT_TRUE(f.open(out.string()));
            ASSERT_TRUE(f.write(result.data(), result.size()));
            spoilReads(r.spoil);
            ok = f.commit();
            message = f.error().message();
        } else {
            Temporary t;
            ASSERT_TRUE(t.open(r.how == How::CommittedElsewhere ? std::string("/dev/shm") : dir.string()));
            ASSERT_TRUE(t.write(result.data(), result.size()));
            spoilReads(r.spoil);
            ok = t.commitTo(out.string());
            message = t.error().message();
        }
        spoilReads(Spoil::Nothing);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message.rfind("cannot write '" + out.string() + "': " + r.says, 0), 0U) << message;
        if (r.oldKept)
            EXPECT_EQ(slurp(out), old);
        EXPECT_EQ(namesIn(dir), names);
    }
}

// A commit's progress: every byte of the copy and of the check, to the total; a stop asked for
// while the target is untouched fails the commit as cancelled and leaves the old file.
TEST_F(FileIo, CommitTellsItsProgressAndStops)
{
    const bool otherFs = fs::is_directory("/dev/shm") && statOf("/dev/shm").st_dev != statOf(dir).st_dev;
    const std::string result(1000000, 'p');
    const fs::path out = dir / "out";
    for (const bool stop : { false, true }) {
        SCOPED_TRACE(stop ? "stopped" : "to the end");
        spit(out, "old");
        Temporary t;
        ASSERT_TRUE(t.open(otherFs ? std::string("/dev/shm") : std::string()));
        ASSERT_TRUE(t.write(result.data(), result.size()));
        std::uint64_t last = 0;
        std::uint64_t total = 0;
        bool steady = true;
        const bool ok = t.commitTo(out.string(), [&](std::uint64_t done, std::uint64_t all) {
            steady = steady && done > last && done <= all;
            last = done;
            total = all;
            return !stop;
        });
        EXPECT_TRUE(steady);
        if (stop) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(t.error().code, ECANCELED);
            EXPECT_EQ(slurp(out), "old");
        } else {
            EXPECT_TRUE(ok) << t.error().message();
            EXPECT_EQ(last, total);
            EXPECT_GE(total, result.size());
            EXPECT_EQ(slurp(out), result);
        }
        EXPECT_EQ(namesIn(dir), std::set<std::string> { "out" });
    }
}
