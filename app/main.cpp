// quietVault, the desktop program.
#include <iostream>

#include "app/application.h"
#include "app/display.h"

int main(int argc, char* argv[])
{
    // With no desktop to show the error box on, standard error says why, and the exit status is
    // the program's only one.
    if (const auto why = qv::missingDisplay()) {
        std::cerr << "quietvault: no display could be opened: " << *why << '\n';
        return 0;
    }
    // The command line is not ours to read, and the toolkit does not get it either.
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QuietApplication app(qtArgc, qtArgv);
    return runProgram();
}
