#include <csignal>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv)
{
    // A reader that goes away (`| head`) is a write error we report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::run(args, 0, 1, 2);
}
