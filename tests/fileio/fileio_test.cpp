// Replacing a file safely: what stands at the path afterwards, what any other name sees, and
// that nothing is left behind or changed when the write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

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

// /dev/stdout names whatever descriptor 1 is: written to, never replaced by a file of its own.
TEST_F(FileIo, DevStdoutIsWrittenThrough)
{
    const fs::path captured = dir / "captured";
    spit(captured, "stale bytes that are longer");
    const int status = inChild([&] {
        const int fd = ::open(captured.c_str(), O_WRONLY);
        if (fd < 0 || ::dup2(fd, 1) < 0)
            return 10;
        Way way{};
        if (!replace("/dev/stdout", "to stdout", &way))
            return 11;
        return way == Way::InPlace ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(captured), "to stdout");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"captured"});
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
