#include "startup.h"

#include <csignal>

#include <malloc.h>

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
    // Freed buffers stay with the program for the next pass to reuse. By default a buffer of 128
    // KiB or more is a mapping of its own, and its pages are faulted in afresh each time, which
    // costs more than the work on them on some virtual machines (tens of microseconds a page).
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace qv::cli
