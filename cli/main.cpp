#include <csignal>
#include <string>
#include <vector>

#include "cli.h"
#include "fileio/output.h"
#include "passphrase.h"

namespace {

// Ctrl-C or Ctrl-\ at the prompt, or a hang-up or kill while OUT is written: give the terminal
// its echo back and remove any named temporary, then die of the same signal.
extern "C" void endBySignal(int sig)
{
    qv::cli::restoreTerminal();
    qv::fileio::removeTemporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // A reader that goes away (`| head`) ends the program quietly, as it ends cat.
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::run(args, 0, 1, 2);
}
