// What differs between platforms when quietvault-cli starts: how its arguments arrive, how the
// standard streams carry bytes, and how an interruption is caught. One interface, implemented in
// startup_posix.cpp and startup_win.cpp.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Standard input and output carry bytes untouched, and an interruption (Ctrl-C, Ctrl-\ or
// Ctrl+Break, a hang-up, a kill) gives the terminal its echo back and removes any named temporary
// before the program ends of it.
void prepareProcess();

}  // namespace qv::cli
