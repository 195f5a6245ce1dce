// What the file output unit says the same way on every platform.
#include "output.h"
#include "commit.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qv::fileio {

// Turns an Error into text, builds the error for a failed comparison, and keeps the process-wide
// switch that makes chosen reads come back as zeros.
std::string Error::message() const { return "cannot " + action + " '" + path + "': " + why(); }

std::string Error::why() const { return reason.empty() ? std::string(std::strerror(code)) : reason; }

Error mismatch(std::string_view path, bool saved)
{
    // The reason is filled in so that why() does not fall back on the errno's general text.
    return Error { EIO, "write", std::string(path),
        saved ? "the saved file reads back other bytes than were written"
              : "its temporary copy reads back other bytes than were written to it" };
}

namespace {
std::atomic<testing::Spoil> spoil{testing::Spoil::Nothing};
}  // namespace

void spoiled(testing::Spoil pass, unsigned char* p, std::size_t n) noexcept
{
    // Passes name Copies or Checks, so Nothing leaves the bytes alone.
    if (spoil.load() == pass)
        std::memset(p, 0, n);
}

namespace testing {
void spoilReads(Spoil which) noexcept { spoil = which; }
}  // namespace testing

}  // namespace qv::fileio
