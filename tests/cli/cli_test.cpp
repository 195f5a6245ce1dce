// quietvault-cli in process: exit status, standard output and standard error together.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "results/settings.h"
#include "seal/envelope.h"
#include "seal/seal.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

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

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qvcli.XXXXXX";
        dir = ::mkdtemp(templ);
        pass = dir / "pass";
        spit(pass, "secret key\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs with `input` on standard input: a regular file, or a pipe when piped is set.
    Result run(std::vector<std::string> args, const std::string& input = "", bool piped = false)
    {
        int in = -1;
        if (piped) {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            EXPECT_LT(input.size(), 60000U) << "a pipe holds this much without a reader";
            EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
            ::close(fds[1]);
            in = fds[0];
        } else {
            spit(dir / "stdin", input);
            in = ::open((dir / "stdin").c_str(), O_RDONLY);
        }
        const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result r;
        r.status = qv::cli::run(args, in, out, err);
        ::close(in);
        ::close(out);
        ::close(err);
        r.out = slurp(dir / "stdout");
        r.err = slurp(dir / "stderr");
        return r;
    }
    std::vector<std::string> withPass(std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--passphrase-file", pass.string()});
        return args;
    }

    fs::path dir;
    fs::path pass;
};

// The envelope the core makes, without its terminator: the CLI must match it byte for byte.
std::string coreEnvelope(std::string input, bool text)
{
    std::int32_t size = 0;
    input.push_back('\0');
    qv::Buffer b = qv::sealMessage(input.data(), "secret key", &size, text ? 0 : static_cast<std::int32_t>(input.size() - 1));
    return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
}

std::string failureLine(const qv::Failure& f)
{
    return "quietvault-cli: " + std::string(f.caption) + ": " + std::string(f.text) + "\n";
}

}  // namespace

TEST_F(Cli, HelpAndVersionGoToStandardOutput)
{
    for (const char* flag : {"--help", "--version"}) {
        const Result r = run({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_NE(r.out.find("quietvault-cli"), std::string::npos) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST_F(Cli, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"seal", "--bogus"},
        {"seal", "a", "b"},
        {"seal", "--strict"},  // only opening can be strict
        {"open", "--passphrase-fd", "x"},
        {"open", "--passphrase-fd", "3", "--passphrase-file", "f"},
        {"seal", "-o"},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: quietvault-cli"), std::string::npos);
    }
}

TEST_F(Cli, SealsExactlyAsTheCore)
{
    const std::string binary("\x00\x01\r\n\xFF&&&text\r\n\x00", 13);
    struct Case { const char* name; std::vector<std::string> args; std::string input; bool piped; std::string expected; };
    const Case cases[] = {
        {"bytes from a file", {"seal"}, binary, false, coreEnvelope(binary, false)},
        {"bytes from a pipe", {"seal", "-"}, binary, true, coreEnvelope(binary, false)},
        {"text drops CRs and ends at a zero", {"seal", "--text"}, std::string("line one\r\nline two\0ignored", 26), true, coreEnvelope("line one\nline two", true)},
        {"a long input spans many lines", {"seal"}, std::string(100000, 'z'), false, coreEnvelope(std::string(100000, 'z'), false)},
    };
    for (const Case& c : cases) {
        const Result r = run(withPass(c.args), c.input, c.piped);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
}

TEST_F(Cli, OpensWhatItSealed)
{
    const std::string binary("\x00zero\x00bytes\r\n", 13);
    const std::string envelope = run(withPass({"seal"}), binary).out;
    const std::string email = "From: alice\n\nSee below.\n\n> quoted text\n" + envelope + "\n-- \nAlice\n";
    for (bool piped : {false, true}) {
        const Result r = run(withPass({"open"}), email, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, binary);
    }
    // Text comes back without its zero byte and with its line feeds as they are.
    const std::string textEnvelope = run(withPass({"seal", "--text"}), "first\r\nsecond\r\n").out;
    const Result text = run(withPass({"open", "--text"}), textEnvelope);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "first\nsecond\n");
    EXPECT_EQ(run(withPass({"open"}), textEnvelope).out, std::string("first\nsecond\n\0", 14));
}

TEST_F(Cli, FailuresSayWhyAndWriteNothing)
{
    const std::string envelope = run(withPass({"seal"}), "data").out;
    spit(dir / "short", "four\n");
    spit(dir / "long", std::string(57, 'k') + "\n");
    spit(dir / "empty", "");
    spit(dir / "zero", std::string("five\0bytes\n", 11));
    struct Case { const char* name; std::vector<std::string> args; std::string input; std::string err; };
    const Case cases[] = {
        {"empty input", withPass({"seal"}), "", failureLine(qv::msg::emptyFile)},
        {"missing input file", withPass({"seal", (dir / "nope").string()}), "", failureLine(qv::msg::statFailed)},
        {"passphrase too short", {"seal", "--passphrase-file", (dir / "short").string()}, "x", failureLine(qv::msg::keyTooShort)},
        {"passphrase too long", {"open", "--passphrase-file", (dir / "long").string()}, envelope, failureLine(qv::msg::keyTooLong)},
        {"empty passphrase file", {"seal", "--passphrase-file", (dir / "empty").string()}, "x", failureLine(qv::msg::keyTooShort)},
        {"passphrase with a zero byte", {"seal", "--passphrase-file", (dir / "zero").string()}, "x", failureLine(qv::msg::keyHasZero)},
        {"no envelope", withPass({"open"}), "hello", failureLine(qv::msg::noBeginTag)},
        {"bad length", withPass({"open"}), "Hi, this is quietvault. 0 0\r\n!!!!\r\nGoodbye! SeeYouLater", failureLine(qv::msg::badLength)},
        {"no end tag", withPass({"open"}), envelope.substr(0, envelope.size() - 5), failureLine(qv::msg::noEndTag)},
        {"envelope after a zero byte", withPass({"open"}), std::string(1, '\0') + envelope, failureLine(qv::msg::noBeginTag)},
    };
    for (const Case& c : cases) {
        spit(dir / "out", "previous contents");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", (dir / "out").string()});
        const Result r = run(args, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(slurp(dir / "out"), "previous contents") << c.name << ": OUT is replaced only by a whole result";
        const Result toStdout = run(c.args, c.input);
        EXPECT_EQ(toStdout.status, 1) << c.name;
        EXPECT_EQ(toStdout.out, "") << c.name;
    }
    // Nothing is left behind in OUT's folder either.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".out.", 0), std::string::npos) << entry.path();
}

TEST_F(Cli, OutputFileIsReplacedWhole)
{
    spit(dir / "out", std::string(5000, 'o'));
    ::chmod((dir / "out").c_str(), 0640);
    const Result r = run(withPass({"seal", "-o", (dir / "out").string()}), "abc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir / "out"), coreEnvelope("abc", false));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U) << "a replaced file keeps its permissions";
}

TEST_F(Cli, PassphraseSources)
{
    const std::string expected = coreEnvelope("abc", false);
    spit(dir / "crlf", "secret key\r\nsecond line\n");
    spit(dir / "nolf", "secret key");
    EXPECT_EQ(run({"seal", "--passphrase-file", (dir / "crlf").string()}, "abc").out, expected);
    EXPECT_EQ(run({"seal", "--passphrase-file", (dir / "nolf").string()}, "abc").out, expected);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "secret key\nrest", 15), 15);
    ::close(fds[1]);
    const Result r = run({"seal", "--passphrase-fd", std::to_string(fds[0])}, "abc");
    ::close(fds[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, WarningsAndStrict)
{
    const std::string envelope = run(withPass({"seal", "--text"}), "a message that spans more than one line of the envelope's body, "
                                                                    "so that quoting can damage it").out;
    // A mail program's quoting adds a significant '>' to every line.
    std::string quoted;
    std::istringstream lines(envelope);
    for (std::string line; std::getline(lines, line);)
        quoted += "> " + line + "\n";
    spit(dir / "wrong", "not the key\n");

    struct Case { const char* name; std::vector<std::string> args; std::string input; std::string warning; };
    const Case cases[] = {
        {"quoted envelope", withPass({"open", "--text"}), quoted, "damaged in transit"},
        {"cut short", withPass({"open"}), envelope.substr(0, 60) + "\r\nGoodbye! SeeYouLater", "damaged in transit"},
        {"wrong passphrase", {"open", "--text", "--passphrase-file", (dir / "wrong").string()}, envelope, "passphrase is probably wrong"},
    };
    for (const Case& c : cases) {
        const Result loose = run(c.args, c.input);
        EXPECT_EQ(loose.status, 0) << c.name;
        EXPECT_NE(loose.err.find("warning: "), std::string::npos) << c.name << loose.err;
        EXPECT_NE(loose.err.find(c.warning), std::string::npos) << c.name << loose.err;
        EXPECT_FALSE(loose.out.empty()) << c.name << ": a warning changes nothing of what is written";

        std::vector<std::string> strict = c.args;
        strict.insert(strict.begin() + 1, "--strict");
        const Result r = run(strict, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name;
    }
    // The warning gives both counts.
    const Result cut = run(withPass({"open"}), "Hi, this is quietvault. 6 0\r\n!!!!\r\nGoodbye! SeeYouLater");
    EXPECT_NE(cut.err.find("holds 4 significant characters where its length field calls for 8"), std::string::npos) << cut.err;
    // A sound envelope opens without a word.
    EXPECT_EQ(run(withPass({"open", "--text", "--strict"}), envelope).err, "");
}
