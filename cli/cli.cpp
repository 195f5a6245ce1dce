// run(): the arguments, the input, the passphrase, then one of the two commands.
#include "cli.h"

#include <new>
#include <system_error>

#include "commands.h"
#include "input.h"
#include "options.h"
#include "passphrase.h"
#include "report.h"

namespace qv::cli {

int run(const std::vector<std::string>& args, int in, int out, int err)
{
    const Reporter report(err);
    const Parsed parsed = parseArguments(args);
    switch (parsed.kind) {
    case Parsed::Kind::Usage:
        report.line(parsed.problem);
        report.raw(usageText());
        return exitUsage;
    case Parsed::Kind::Help:
        fileio::writeAll(out, helpText().data(), helpText().size());
        return exitOk;
    case Parsed::Kind::Version: {
        const std::string_view version = "quietvault-cli " QV_VERSION "\n";
        fileio::writeAll(out, version.data(), version.size());
        return exitOk;
    }
    case Parsed::Kind::Run:
        break;
    }
    const Options& o = parsed.options;
    if (o.help) {
        const std::string_view help = helpText(o.command);
        fileio::writeAll(out, help.data(), help.size());
        return exitOk;
    }

    try {
        Input input;
        if (!input.open(o, in, report))
            return exitFailure;
        // Asking for a passphrase is pointless when the file to seal is empty; but a passphrase
        // read from the input itself must come first.
        if (o.command == Command::Seal && input.regular() && input.size() == 0 && !o.passphraseFd) {
            report.failure(msg::emptyFile);
            return exitFailure;
        }
        Buffer key;
        if (!getPassphrase(o, key, report))
            return exitFailure;
        input.markStart();
        return o.command == Command::Seal ? sealCommand(o, input, key, out, report)
                                          : openCommand(o, input, key, out, report);
    } catch (const std::bad_alloc&) {
        report.failure(msg::fileNoMemory);
        return exitFailure;
    } catch (const std::system_error& e) {  // no thread to be had
        report.line(e.what());
        return exitFailure;
    }
}

}  // namespace qv::cli
