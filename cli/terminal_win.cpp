#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fileio/win32.h"

namespace qv::cli {

namespace {

// The console input whose echo a prompt turned off, and its mode before. Set only while the
// prompt waits, so that the Ctrl+C handler (on a thread of its own) can put it back.
std::atomic<HANDLE> quietConsole{nullptr};
DWORD modeBefore = 0;

HANDLE toHandle(std::intptr_t h) noexcept { return reinterpret_cast<HANDLE>(h); }

void say(HANDLE out, std::wstring_view text) noexcept
{
    DWORD written = 0;
    ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

Terminal::Terminal()
{
    // The console itself, not standard input or output: those may be files or pipes.
    const HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode)) {
        in_ = reinterpret_cast<std::intptr_t>(in);
        out_ = reinterpret_cast<std::intptr_t>(out);
        return;
    }
    if (in != INVALID_HANDLE_VALUE)
        ::CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
}

Terminal::~Terminal()
{
    if (in_ != -1)
        ::CloseHandle(toHandle(in_));
    if (out_ != -1)
        ::CloseHandle(toHandle(out_));
}

Line Terminal::ask(const char* prompt, Buffer& into, std::size_t limit)
{
    const HANDLE in = toHandle(in_);
    const HANDLE out = toHandle(out_);
    DWORD before = 0;
    const bool isConsole = ::GetConsoleMode(in, &before) != 0;
    if (isConsole) {
        modeBefore = before;
        quietConsole.store(in);
        // Line input and Ctrl+C stay as they were; only the echo goes.
        ::SetConsoleMode(in, (before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                 ENABLE_PROCESSED_INPUT);
    }
    say(out, win::widen(prompt));

    // The console gives UTF-16; the passphrase is its UTF-8, as a UTF-8 terminal gives it on
    // POSIX, so that the same words open the same envelopes everywhere.
    Line line;
    std::wstring typed;
    typed.reserve(limit + 2);
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!::ReadConsoleW(in, &c, 1, &got, nullptr)) {
            line.status = Line::Status::Failed;
            line.error = win::errnoOf(::GetLastError());
            break;
        }
        if (got == 0 || c == L'\n')
            break;
        if (c == L'\r')
            continue;
        if (typed.size() == limit) {
            line.status = Line::Status::TooLong;
            break;
        }
        typed.push_back(c);
    }
    if (isConsole)
        restoreTerminal();
    say(out, L"\r\n");

    if (line.status == Line::Status::Ok) {
        const std::string utf8 = win::narrow(typed);
        if (utf8.size() > limit) {
            line.status = Line::Status::TooLong;
        } else {
            std::memcpy(into.data(), utf8.data(), utf8.size());
            line.length = utf8.size();
        }
        // The copies held the secret too.
        ::SecureZeroMemory(const_cast<char*>(utf8.data()), utf8.size());
    }
    ::SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return line;
}

void restoreTerminal() noexcept
{
    const HANDLE in = quietConsole.exchange(nullptr);
    if (in != nullptr)
        ::SetConsoleMode(in, modeBefore);
}

}  // namespace qv::cli
