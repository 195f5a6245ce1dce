/*
 * Turns the arguments after the program's name into a Parsed that run() acts on, and builds the
 * texts printed for help and usage errors. parseArguments settles a lone --help or --version
 * first, then the command, and leaves the rest to getopt_long under a lock, since that function
 * works through globals. Nothing is opened or printed here: a mistake comes back as kind Usage
 * with a message, and the first one found ends the parsing. Help texts are put together from
 * shared pieces on first request and kept until exit.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <mutex>

namespace qv::cli {

namespace {

constexpr std::string_view usage =
    "usage: quietvault-cli seal [--text] [--passphrase-file FILE | --passphrase-fd N] [-o OUT] [--] [INPUT]\n"
    "       quietvault-cli open [--text] [--force] [--passphrase-file FILE | --passphrase-fd N] [-o OUT] [--] [INPUT]\n"
    "       quietvault-cli --help | --version | seal --help | open --help\n";

constexpr std::string_view common =
    "  INPUT                 a file; absent or '-' reads standard input\n"
    "  -o OUT, --output OUT  write to OUT instead of standard output ('-' is standard output). A file\n"
    "                        is replaced only once the whole result is written, keeping its owner\n"
    "                        and mode; a symbolic link is followed; a FIFO or device is written to\n"
    "  --passphrase-file F   the passphrase is the first line of file F\n"
    "  --passphrase-fd N     the passphrase is the first line read from descriptor N; nothing after\n"
    "                        that line is consumed, so the data may follow it on the same input.\n"
    "                        Otherwise it is asked for on the terminal, without echo. The passphrase\n"
    "                        is never taken from the command line or the environment, where other\n"
    "                        processes can read it. It must hold 5 to 56 bytes.\n"
    "  -h, --help            print this help and exit\n"
    "  --                    end of options: what follows is INPUT, even when it starts with '-'\n";

constexpr std::string_view sealPart =
    "  --text                INPUT is text, as the desktop program's window seals it: it ends at its\n"
    "                        first zero byte (nothing after it is read), carriage returns are\n"
    "                        dropped, and its terminating zero byte is sealed\n";

constexpr std::string_view openPart =
    "  --text                write only the bytes before the first zero byte; refuse when they do not\n"
    "                        read as a sealed text (one zero byte at the end, text before it), which is\n"
    "                        what a wrong passphrase gives\n"
    "  --force               deliver, with a warning, what open otherwise refuses: an envelope damaged\n"
    "                        beyond repair (its body does not hold what its first line calls for once\n"
    "                        the quoting, escaping and autocorrect it shows are undone) or, with\n"
    "                        --text, a result the passphrase does not seem to open. By default open\n"
    "                        refuses these with status 1 and writes nothing.\n"
    "  --strict              the default, kept for scripts that ask for it\n";

constexpr std::string_view status =
    "exit status: 0 success, 1 failure (bad data, unreadable input, unwritable output), 2 usage error\n";

// With a command, the help holds that command's summary and options alone; without one, both
// commands appear under headings and --version is listed too.
std::string makeHelp(std::optional<Command> c)
{
    std::string h = "quietvault-cli: seal data into a printable envelope under a passphrase, and open it again.\n\n";
    h += usage;
    h += "\n";
    if (!c || *c == Command::Seal)
        h += "  seal                  seal the exact bytes of INPUT; the envelope goes to OUT\n";
    if (!c || *c == Command::Open)
        h += "  open                  open the first envelope found in INPUT; the sealed bytes go to OUT\n";
    h += common;
    if (!c)
        h += "  --version             print the version and exit\n";
    // Both arms become a string_view, in the second case of a temporary string that lives to the
    // end of this statement. The append is done by then; a view kept in a variable would dangle.
    if (!c || *c == Command::Seal)
        h += c ? sealPart : "seal:\n" + std::string(sealPart);
    if (!c || *c == Command::Open)
        h += c ? openPart : "open:\n" + std::string(openPart);
    h += "\n";
    h += status;
    return h;
}

// The values start above those of a char, so a long-only option cannot be mistaken for a short
// letter, ':' or '?'.
enum LongOnly { optText = 256, optStrict, optForce, optPassFile, optPassFd };

// --output and --help return their short letters and so share those cases in the switch.
// getopt_long also takes unambiguous abbreviations, such as --str for --strict, so a new name here
// can make a shortened one ambiguous. The zero row ends the table.
const option longOptions[] = {
    {"text", no_argument, nullptr, optText},
    {"strict", no_argument, nullptr, optStrict},
    {"force", no_argument, nullptr, optForce},
    {"passphrase-file", required_argument, nullptr, optPassFile},
    {"passphrase-fd", required_argument, nullptr, optPassFd},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

std::mutex getoptLock;  // getopt_long keeps its state in globals

}  // namespace

std::string_view usageText() { return usage; }
// Made when first asked for, not at every start.
std::string_view helpText()
{
    // Static, so the returned view outlives the call; run() calls this twice, for the data and for
    // the size, and both come from the same string.
    static const std::string help = makeHelp(std::nullopt);
    return help;
}
std::string_view helpText(Command command)
{
    static const std::string sealHelp = makeHelp(Command::Seal);
    static const std::string openHelp = makeHelp(Command::Open);
    return command == Command::Seal ? sealHelp : openHelp;
}

Parsed parseArguments(const std::vector<std::string>& args)
{
    Parsed p;
    // Returns a copy of p, with whatever options were gathered so far; run() returns on Usage
    // before it reads them.
    auto problem = [&](std::string text) {
        p.kind = Parsed::Kind::Usage;
        p.problem = std::move(text);
        return p;
    };
    if (args.empty())
        return problem("a command is missing");
    // Only as the sole argument: "--help seal" goes on to fail as an unknown command, while "seal
    // --help" is met in the option loop.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        p.kind = Parsed::Kind::Help;
        return p;
    }
    if (args.size() == 1 && args[0] == "--version") {
        p.kind = Parsed::Kind::Version;
        return p;
    }
    Options& o = p.options;
    if (args[0] == "seal")
        o.command = Command::Seal;
    else if (args[0] == "open")
        o.command = Command::Open;
    else
        return problem("unknown command '" + args[0] + "'");

    // getopt_long wants writable C strings, the command standing where the program's name would.
    std::vector<std::string> storage(args);
    // These pointers, and optarg later, point into storage, whose strings must not change or move
    // while parsing lasts. The closing null is not counted in argc.
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    bool strict = false;  // the default; asked for only to be told apart from --force
    // Held until the function returns, because optind is read again after the loop to find INPUT.
    std::lock_guard lock(getoptLock);
    optind = 0;  // 0 also resets glibc's internal state between calls
    opterr = 0;
    for (;;) {
        // The leading ':' makes a missing value come back as ':' instead of '?', so it gets a
        // message of its own.
        const int c = getopt_long(argc, argv.data(), ":ho:", longOptions, nullptr);
        if (c == -1)
            break;
        // getopt_long permutes argv, not storage: what it just read stands in argv.
        const std::string given = optind > 0 && optind <= argc ? argv[static_cast<std::size_t>(optind - 1)] : "";
        switch (c) {
        case optText:
            o.text = true;
            break;
        case optStrict:
        case optForce:
            if (o.command != Command::Open)
                return problem(c == optStrict ? "--strict applies only to open" : "--force applies only to open");
            if (c == optStrict)
                strict = true;
            else
                o.force = true;
            // Tested after either option is stored, so the pair is refused in both orders;
            // repeating one of them is harmless.
            if (strict && o.force)
                return problem("--strict and --force contradict each other");
            break;
        case optPassFile:
            if (o.passphraseFile || o.passphraseFd)
                return problem("give one passphrase source: --passphrase-file or --passphrase-fd, once");
            o.passphraseFile = optarg;
            break;
        case optPassFd: {
            if (o.passphraseFile || o.passphraseFd)
                return problem("give one passphrase source: --passphrase-file or --passphrase-fd, once");
            const std::string_view v(optarg);
            int fd = -1;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fd);
            // The whole value must be a number that fits an int: "3" passes, "3x" stops short of
            // the end, "-1" parses but is below 0, and "99999999999" sets ec. from_chars skips no
            // blanks, so " 3" fails as well.
            if (ec != std::errc() || end != v.data() + v.size() || fd < 0 || v.empty() || v[0] == '+')
                return problem("--passphrase-fd needs a descriptor number, not '" + std::string(v) + "'");
            o.passphraseFd = fd;
            break;
        }
        case 'o':
            if (o.out)
                return problem("-o may be given once");
            if (*optarg == 0)
                return problem("-o needs a file name");
            o.out = optarg;
            break;
        case 'h':
            // Parsing goes on, so "seal -h --bogus" is still a usage error.
            o.help = true;
            break;
        case ':':
            return problem("option '" + given.substr(0, given.find('=')) + "' needs a value");
        default:
            if (optopt != 0)
                return problem(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            // An unknown long name leaves optopt at 0, so the word itself is quoted, cut at '=':
            // "--bogus=1" is reported as '--bogus'.
            return problem("unknown option '" + given.substr(0, given.find('=')) + "'");
        }
    }
    // Comes before INPUT is counted, so "seal --help a b" still gives help; run() prints it before
    // opening anything.
    if (o.help) {
        p.kind = Parsed::Kind::Run;
        return p;
    }
    // What is no option stands from optind on, a lone "-" included.
    for (int i = optind; i < argc; ++i) {
        if (o.input)
            return problem("only one INPUT may be given");
        o.input = argv[static_cast<std::size_t>(i)];
    }
    p.kind = Parsed::Kind::Run;
    return p;
}

}  // namespace qv::cli
