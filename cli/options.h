// The command line, parsed by getopt_long into one record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

enum class Command { Seal, Open };

struct Options {
    Command command = Command::Seal;
    bool help = false;     // --help after the command: that command's help
    bool text = false;
    bool force = false;    // open only: deliver what would be refused, with a warning
    std::optional<std::string> passphraseFile;
    std::optional<int> passphraseFd;
    std::optional<std::string> out;    // absent or "-": standard output
    std::optional<std::string> input;  // absent or "-": standard input

    bool toStdout() const { return !out || *out == "-"; }
    bool fromStdin() const { return !input || *input == "-"; }
};

// What the arguments ask for: one of the two commands, the general help or the version, or a
// usage error with its reason.
struct Parsed {
    enum class Kind { Run, Help, Version, Usage } kind = Kind::Usage;
    Options options;
    std::string problem;
};
Parsed parseArguments(const std::vector<std::string>& args);

std::string_view usageText();
std::string_view helpText();                 // the whole tool
std::string_view helpText(Command command);  // `seal --help`, `open --help`

}  // namespace qv::cli
