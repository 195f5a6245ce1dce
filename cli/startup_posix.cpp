#include "startup.h"

#include <csignal>

#include "fileio/output.h"
#include "terminal.h"

namespace qv::cli {

namespace {

// Give the terminal its echo back and remove any named temporary, then die of the same signal.
extern "C" void endBySignal(int sig)
{
    restoreTerminal();
    fileio::removeTemporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void prepareProcess()
{
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // A reader that goes away (`| head`) ends the program quietly, as it ends cat.
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace qv::cli
