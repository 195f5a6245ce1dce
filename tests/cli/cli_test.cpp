// quietvault-cli in process: exit status, standard output and standard error together.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "seal/settings.h"
#include "seal/envelope.h"
#include "seal/seal.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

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
        std::signal(SIGPIPE, SIG_IGN);  // a pipe's writer learns of an early end by EPIPE
        char templ[] = "/tmp/qvcli.XXXXXX";
        dir = ::mkdtemp(templ);
        pass = dir / "pass";
        spit(pass, "secret key\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs with `input` on standard input: a regular file, or a pipe when piped is set, fed by a
    // thread of its own so that the input may be larger than a pipe holds. "{stdin}" in args
    // stands for the descriptor that standard input gets.
    // stdoutFd: standard output as the caller set it up (its contents are then not collected).
    Result run(std::vector<std::string> args, const std::string& input = "", bool piped = false, int stdoutFd = -1)
    {
        int in = -1;
        std::thread feeder;
        int feed = -1;
        if (piped) {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            in = fds[0];
            feed = fds[1];
            feeder = std::thread([feed, &input] {
                // The program may stop reading early (the end of a text, of an envelope).
                for (std::size_t done = 0; done < input.size();) {
                    const ssize_t w = ::write(feed, input.data() + done, input.size() - done);
                    if (w <= 0)
                        break;
                    done += static_cast<std::size_t>(w);
                }
                ::close(feed);
            });
        } else {
            spit(dir / "stdin", input);
            in = ::open((dir / "stdin").c_str(), O_RDONLY);
        }
        for (std::string& a : args)
            if (const auto at = a.find("{stdin}"); at != std::string::npos)
                a.replace(at, 7, std::to_string(in));
        const int out = stdoutFd >= 0 ? ::dup(stdoutFd) : ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result r;
        r.status = qv::cli::run(args, in, out, err);
        ::close(in);  // a feeder still writing gets EPIPE and ends
        if (feeder.joinable())
            feeder.join();
        ::close(out);
        ::close(err);
        r.out = stdoutFd >= 0 ? std::string() : slurp(dir / "stdout");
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
        {"seal", "--force"},
        {"open", "--strict", "--force"},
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
    // As Notepad saves it as "Unicode": a byte order mark, then two bytes a character.
    const auto utf16 = [](const std::string& s, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : s)
            out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    std::string tabbed = email;
    tabbed.replace(tabbed.find("Hi, this is"), 11, "Hi,\tthis\xC2\xA0is");  // a mail program's blanks
    const std::pair<const char*, std::string> forms[] = {{"as sealed", email}, {"UTF-16 LE", utf16(email, true)},
        {"UTF-16 BE", utf16(email, false)}, {"blanks in the begin tag", tabbed}};
    for (const auto& [name, form] : forms) {
        for (bool piped : {false, true}) {
            const Result r = run(withPass({"open"}), form, piped);
            EXPECT_EQ(r.status, 0) << name << r.err;
            EXPECT_EQ(r.err, "") << name;
            EXPECT_EQ(r.out, binary) << name;
        }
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
    spit(dir / "huge", std::string(5000, 'k') + "\n");
    struct Case { const char* name; std::vector<std::string> args; std::string input; std::string err; };
    const Case cases[] = {
        {"empty input", withPass({"seal"}), "", failureLine(qv::msg::emptyFile)},
        {"missing input file", withPass({"seal", (dir / "nope").string()}), "", "quietvault-cli: cannot open '" + (dir / "nope").string() + "': No such file or directory\n"},
        {"passphrase too short", {"seal", "--passphrase-file", (dir / "short").string()}, "x", failureLine(qv::msg::keyTooShort)},
        {"passphrase too long", {"open", "--passphrase-file", (dir / "long").string()}, envelope, failureLine(qv::msg::keyTooLong)},
        {"empty passphrase file", {"seal", "--passphrase-file", (dir / "empty").string()}, "x", failureLine(qv::msg::keyTooShort)},
        {"passphrase with a zero byte", {"seal", "--passphrase-file", (dir / "zero").string()}, "x", failureLine(qv::msg::keyHasZero)},
        {"passphrase line past the buffer", {"seal", "--passphrase-file", (dir / "huge").string()}, "x", failureLine(qv::msg::keyTooLong)},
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

// What the desktop program would ask about is refused by default, with status 1 and nothing
// written, to standard output or to OUT; --strict asks for the same; --force delivers it with a
// warning.
TEST_F(Cli, RefusesWhatTheDesktopAsksAbout)
{
    const std::string text = "a message that spans more than one line of the envelope's body, so that damage can reach it";
    const std::string envelope = run(withPass({"seal", "--text"}), text).out;
    // One significant character too many, which no repair explains.
    std::string extra = envelope;
    extra.insert(extra.find("\r\n") + 2, "x");
    // Quoted, but one body line lost its prefix: the count as it stands says nothing of it.
    std::string partly;
    std::istringstream lines(envelope);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n)
        partly += (n == 2 ? "" : "> ") + line + "\n";
    // The count unchanged, but a value no writer makes: a pad field of 7, a lowercase letter.
    std::string padChanged = envelope;
    padChanged[padChanged.find("\r\n") - 1] = '7';
    std::string lowercase = envelope;
    lowercase[lowercase.find("\r\n") + 2] = 'q';
    spit(dir / "wrong", "not the key\n");
    const std::string asBytes = run(withPass({"seal"}), text).out;  // no sealed zero byte
    std::string quoted;
    std::istringstream all(envelope);
    for (std::string line; std::getline(all, line);)
        quoted += "> " + line + "\n";

    struct Case { const char* name; std::vector<std::string> args; std::string input; std::string warning; };
    const Case cases[] = {
        {"a character too many", withPass({"open", "--text"}), extra, "damaged in transit"},
        {"cut short", withPass({"open"}), envelope.substr(0, 60) + "\r\nGoodbye! SeeYouLater", "damaged in transit"},
        {"quoted partly", withPass({"open"}), partly, "quoted or HTML-escaped, but not on every line"},
        {"pad field changed", withPass({"open"}), padChanged, "which no sealed message has"},
        {"a lowercase letter", withPass({"open"}), lowercase, "holds lowercase letters"},
        {"wrong passphrase", {"open", "--text", "--passphrase-file", (dir / "wrong").string()}, envelope, "passphrase is probably wrong"},
        {"sealed as bytes, opened as text", withPass({"open", "--text"}), asBytes, "passphrase is probably wrong"},
        // Repaired, and then refused: no word of the repair comes with a refusal.
        {"quoted, wrong passphrase", {"open", "--text", "--passphrase-file", (dir / "wrong").string()}, quoted,
            "passphrase is probably wrong"},
        {"quoted, then a character lost", withPass({"open"}), quoted.substr(0, 80) + quoted.substr(81),
            "damaged in transit"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> forced = c.args;
        forced.insert(forced.begin() + 1, "--force");
        const Result loose = run(forced, c.input);
        EXPECT_EQ(loose.status, 0) << c.name;
        EXPECT_EQ(loose.err.find("quietvault-cli: warning: "), 0U) << c.name << loose.err;
        EXPECT_NE(loose.err.find(c.warning), std::string::npos) << c.name << loose.err;
        EXPECT_FALSE(loose.out.empty()) << c.name << ": a warning changes nothing of what is written";
        EXPECT_EQ(loose.err.find("opens exactly"), std::string::npos) << c.name << loose.err;

        for (const char* flag : {"", "--strict"}) {
            for (const bool toFile : {false, true}) {
                std::vector<std::string> args = c.args;
                if (*flag != 0)
                    args.insert(args.begin() + 1, flag);
                spit(dir / "out", "previous contents");
                if (toFile)
                    args.insert(args.end(), {"-o", (dir / "out").string()});
                const Result r = run(args, c.input);
                EXPECT_EQ(r.status, 1) << c.name << flag;
                EXPECT_EQ(r.out, "") << c.name;
                EXPECT_EQ(r.err.find("quietvault-cli: error: "), 0U) << c.name << r.err;
                EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << r.err;
                EXPECT_NE(r.err.find("--force opens it anyway"), std::string::npos) << c.name << r.err;
                EXPECT_EQ(r.err.find("note:"), std::string::npos) << c.name << r.err;
                EXPECT_EQ(slurp(dir / "out"), "previous contents") << c.name;
            }
        }
    }
    // The message gives both counts.
    const Result cut = run(withPass({"open"}), "Hi, this is quietvault. 6 0\r\n!!!!\r\nGoodbye! SeeYouLater");
    EXPECT_NE(cut.err.find("holds 4 significant characters where its length field calls for 8"), std::string::npos) << cut.err;
    // A sound envelope opens without a word, with or without --strict.
    EXPECT_EQ(run(withPass({"open", "--text"}), envelope).err, "");
    EXPECT_EQ(run(withPass({"open", "--text", "--strict"}), envelope).out, text);
}

// A reply that quotes the envelope is repaired through the core, and opens since its count is
// then exact.
TEST_F(Cli, QuotedEnvelopesAreRepaired)
{
    const std::string text = "a message that spans more than one line of the envelope's body, so that quoting reaches it";
    const std::string envelope = run(withPass({"seal", "--text"}), text).out;
    std::string quoted = "Alice wrote:\n";
    std::istringstream lines(envelope);
    for (std::string line; std::getline(lines, line);)
        quoted += "> " + line + "\n";
    for (const bool piped : {false, true}) {
        const Result r = run(withPass({"open", "--text"}), quoted, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.err, "quietvault-cli: note: the envelope was repaired (quote prefix); its body then held as many "
                         "characters as its length field calls for\n");
    }
}

namespace {

// The processor time this process has used so far, on all its threads.
std::chrono::microseconds processorTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

}  // namespace

// A damaged envelope is refused at once: a few bytes that announce gigabytes cost neither the
// memory nor the time of what they announce.
TEST_F(Cli, RefusesHugeLengthFieldsAtOnce)
{
    // Each told as written: the length beyond the format's limit, not the limit it reads as.
    const std::pair<const char*, const char*> fields[] = {{"2147483648 0", "calls for 2147483648 bytes"},
        {"9223372036854775808 0", "calls for 9223372036854775808 bytes"},
        {"2147483647 2147483647", "error: the envelope was damaged"}};
    for (const auto& [f, told] : fields) {
        const std::string tiny = std::string("Hi, this is quietvault. ") + f + "\r\n!\r\nGoodbye! SeeYouLater";
        for (const bool text : {false, true}) {
            std::vector<std::string> args = withPass({"open"});
            if (text)
                args.push_back("--text");
            const std::chrono::microseconds before = processorTime();
            const Result r = run(args, tiny);
            EXPECT_EQ(r.status, 1) << f;
            EXPECT_EQ(r.out, "") << f;
            EXPECT_NE(r.err.find(told), std::string::npos) << f << r.err;
            // The processor time the run took, which a busy machine does not stretch as it does
            // the clock: a generous bound for a sanitizer build, where the work announced would
            // take tens of seconds.
            EXPECT_LT(processorTime() - before, std::chrono::seconds(3)) << f;
        }
    }
}

// The passphrase as the first line of the very input the data comes from: a redirected file and
// a pipe alike, for both commands. Nothing after that line is taken for the passphrase, and the
// line is not taken for data.
TEST_F(Cli, PassphraseLineAheadOfTheData)
{
    const std::string data("data after the passphrase\n\x00\x01", 28);
    const std::string envelope = coreEnvelope(data, false);
    for (const bool piped : {false, true}) {
        const Result sealed = run({"seal", "--passphrase-fd", "{stdin}"}, "secret key\n" + data, piped);
        EXPECT_EQ(sealed.status, 0) << sealed.err;
        EXPECT_EQ(sealed.out, envelope) << (piped ? "pipe" : "file");
        const Result opened = run({"open", "--passphrase-fd", "{stdin}"}, "secret key\r\n" + envelope, piped);
        EXPECT_EQ(opened.status, 0) << opened.err;
        EXPECT_EQ(opened.out, data) << (piped ? "pipe" : "file");
    }
    // The same pipe named as the passphrase file (as /dev/stdin would be): the data after the line
    // is still there for the command.
    const Result sealed = run({"seal", "--passphrase-file", "/proc/self/fd/{stdin}"}, "secret key\n" + data, true);
    EXPECT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out, envelope);
}

// Text ends at its first zero byte, and nothing after it is read: a writer that keeps the pipe
// open after the zero byte does not hold sealing up.
TEST_F(Cli, TextStopsAtItsZeroByte)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "hello\0more", 10), 10);
    const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int status = qv::cli::run(withPass({"seal", "--text"}), fds[0], out, err);  // write end still open
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(out);
    ::close(err);
    EXPECT_EQ(status, 0) << slurp(dir / "stderr");
    EXPECT_EQ(slurp(dir / "stdout"), coreEnvelope("hello", true));
}

// Opening from a pipe keeps only the envelope's own text: tags that straddle the reads, a long
// preamble, a zero byte that ends the text before any envelope.
TEST_F(Cli, EnvelopesFromPipes)
{
    const std::string data(70000, 'd');
    const std::string envelope = run(withPass({"seal"}), data).out;
    const std::string preamble(256 * 1024 - 10, 'p');  // the begin tag straddles the first read
    struct Case { const char* name; std::string input; int status; std::string out; std::string err; };
    const Case cases[] = {
        {"after a long preamble", preamble + envelope + "\ntrailing text", 0, data, ""},
        {"end tag across a read", std::string(256 * 1024 - envelope.size() + 5, 'p') + envelope, 0, data, ""},
        {"a zero byte before it", "text\0"s + envelope, 1, "", failureLine(qv::msg::noBeginTag)},
        {"no end tag", envelope.substr(0, envelope.size() - 3), 1, "", failureLine(qv::msg::noEndTag)},
    };
    for (const Case& c : cases) {
        const Result r = run(withPass({"open"}), c.input, true);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// Opening deciphers each chunk in two parts on two threads; the bytes must be those of the one
// pass whatever the size, around the chunks' and blocks' edges.
TEST_F(Cli, RoundTripsAcrossChunkSizes)
{
    const std::size_t chunk = 256 * 1024;
    for (const std::size_t size : {1UL, 8UL, 9UL, chunk - 1, chunk, chunk + 7, 3 * chunk + 13}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
        spit(dir / "plain", data);
        ASSERT_EQ(run(withPass({"seal", "-o", (dir / "env").string(), (dir / "plain").string()})).status, 0);
        const Result r = run(withPass({"open", (dir / "env").string()}));
        EXPECT_EQ(r.status, 0) << size << r.err;
        EXPECT_TRUE(r.out == data) << "size " << size;
    }
}

// What users of a command-line tool expect of its arguments.
TEST_F(Cli, ArgumentManners)
{
    spit(dir / "-dash", "abc");
    const std::string expected = coreEnvelope("abc", false);
    struct Case { const char* name; std::vector<std::string> args; std::string out; };
    const Case cases[] = {
        {"--opt=value", {"seal", "--passphrase-file=" + pass.string(), (dir / "-dash").string()}, expected},
        {"-- ends the options", {"seal", "--passphrase-file", pass.string(), "--", "-dash"}, expected},
        {"-o - is standard output", {"seal", "--passphrase-file", pass.string(), "-o", "-", (dir / "-dash").string()}, expected},
        {"options after INPUT", {"seal", (dir / "-dash").string(), "--passphrase-file", pass.string()}, expected},
    };
    ::chdir(dir.c_str());
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
    for (const char* command : {"seal", "open"}) {
        const Result r = run({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << r.out;
    }
}

// -o follows a symbolic link and writes through a FIFO instead of putting a file in their place.
TEST_F(Cli, OutputThroughLinksAndFifos)
{
    spit(dir / "target", "old");
    fs::create_symlink("target", dir / "link");
    ASSERT_EQ(run(withPass({"seal", "-o", (dir / "link").string()}), "abc").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "target"), coreEnvelope("abc", false));

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = slurp(dir / "fifo"); });
    const Result r = run(withPass({"seal", "-o", (dir / "fifo").string()}), "abc");
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, coreEnvelope("abc", false));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// OUT is the very file being read, under another name, a hard link, or standard output appended
// to it; or OUT may not receive a result that is then refused. OUT gets the whole checked result,
// or stays as it was.
TEST_F(Cli, OutNeverUndoesItsInputNorTakesARefusedResult)
{
    std::string data(1024 * 1024, '\0');  // large enough that a rewrite in place overtakes the reading
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 5);

    // seal -o F F, for each way F can stand.
    struct Same { const char* name; fs::path in; fs::path out; fs::path other; };
    fs::create_directory(dir / "real");
    const Same sames[] = {
        {"plain", dir / "p", dir / "p", {}},
        {"hard-linked", dir / "h", dir / "h", dir / "h2"},
        {"through a symbolic link", dir / "real" / "s", dir / "s-link", {}},
    };
    for (const Same& c : sames) {
        spit(c.in, data);
        if (!c.other.empty())
            fs::create_hard_link(c.in, c.other);
        if (c.out != c.in)
            fs::create_symlink(c.in, c.out);
        const Result sealed = run(withPass({"seal", "-o", c.out.string(), c.in.string()}));
        ASSERT_EQ(sealed.status, 0) << c.name << sealed.err;
        const std::string envelope = slurp(c.in);
        EXPECT_EQ(envelope, coreEnvelope(data, false)) << c.name;
        if (!c.other.empty())
            EXPECT_EQ(slurp(c.other), envelope) << c.name << ": every name sees the result";
        const Result opened = run(withPass({"open", c.in.string()}));
        EXPECT_EQ(opened.status, 0) << c.name << opened.err;
        EXPECT_TRUE(opened.out == data) << c.name << ": the sealed file does not open to its old contents";
    }

    // -o /dev/stdout with standard output appended to a log: appended, not replaced; and when
    // that log is the input itself, it is read whole before the envelope goes after it.
    spit(dir / "log", "earlier lines\n");
    spit(dir / "notes", "notes to seal");
    for (const bool logIsInput : {false, true}) {
        const fs::path input = logIsInput ? dir / "log" : dir / "notes";
        const std::string before = slurp(dir / "log");
        const std::string sealedText = coreEnvelope(slurp(input), false);
        for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "-"}) {
            SCOPED_TRACE(name);
            spit(dir / "log", before);
            const int log = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
            const int saved = ::dup(1);
            ::dup2(log, 1);  // /dev/stdout names the real descriptor 1
            const Result r = run(withPass({"seal", "-o", name, input.string()}), "", false, log);
            ::dup2(saved, 1);
            ::close(saved);
            ::close(log);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(dir / "log"), before + sealedText);
        }
    }

    // A wrong passphrase refused by --strict --text: nothing reaches a hard-linked OUT, a FIFO or
    // a pipe on standard output.
    const std::string textEnvelope = run(withPass({"seal", "--text"}), "a message for the right key").out;
    spit(dir / "envelope", textEnvelope);
    spit(dir / "wrong", "not the key\n");
    const std::vector<std::string> refused = {"open", "--text", "--strict", "--passphrase-file", (dir / "wrong").string()};
    spit(dir / "o1", "previous contents");
    fs::create_hard_link(dir / "o1", dir / "o2");
    std::vector<std::string> args = refused;
    args.insert(args.end(), {"-o", (dir / "o1").string(), (dir / "envelope").string()});
    EXPECT_EQ(run(args).status, 1);
    EXPECT_EQ(slurp(dir / "o1"), "previous contents");
    EXPECT_EQ(slurp(dir / "o2"), "previous contents");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got = "unread";
    std::thread reader([&] { got = slurp(dir / "fifo"); });
    args = refused;
    args.insert(args.end(), {"-o", (dir / "fifo").string(), (dir / "envelope").string()});
    EXPECT_EQ(run(args).status, 1);
    const int unblock = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);  // if it was never opened
    if (unblock >= 0)
        ::close(unblock);
    reader.join();
    EXPECT_EQ(got, "");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int saved = ::dup(1);
    ::dup2(pipeFds[1], 1);
    args = refused;
    args.insert(args.end(), {"-o", "/dev/stdout", (dir / "envelope").string()});
    const Result r = run(args, "", false, pipeFds[1]);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(pipeFds[1]);
    EXPECT_EQ(r.status, 1);
    char byte = 0;
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0) << "refused bytes reached the pipe";
    ::close(pipeFds[0]);
}
