#include "startup.h"

#include "fileio/win32.h"  // windows.h, before the headers that need it

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "fileio/output.h"
#include "terminal.h"

namespace qv::cli {

namespace {

// Runs on a thread of its own at Ctrl+C, Ctrl+Break or the console's closing: the echo comes
// back and no temporary stays; the default handler then ends the process.
BOOL WINAPI endByConsole(DWORD) noexcept
{
    restoreTerminal();
    fileio::removeTemporaries();
    return FALSE;
}

}  // namespace

std::vector<std::string> arguments(int, char**)
{
    // argv holds the arguments in the ANSI code page, which loses what it cannot show: the wide
    // command line has every file name as the user typed it.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide == nullptr)
        return args;
    for (int i = 1; i < count; ++i)
        args.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void prepareProcess()
{
    // No CR LF translation and no stop at Ctrl-Z: envelopes and files pass byte for byte.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    ::SetConsoleCtrlHandler(endByConsole, TRUE);
}

}  // namespace qv::cli
