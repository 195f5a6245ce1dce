/*
 * Judges a passphrase's bytes and hands failures to one process-wide reporter, which setReporter
 * replaces and report calls.
 */
#include "messages.h"

#include <utility>

#include "envelope.h"

namespace qv {

namespace {
Reporter& currentReporter()
{
    // Built empty on first use, so setReporter works even during static initialisation.
    static Reporter reporter;
    return reporter;
}
}  // namespace

const Failure* keyFailure(std::string_view key) noexcept
{
    // Tested before the sizes: a three-byte key holding a zero gives keyHasZero, not keyTooShort.
    if (key.find('\0') != std::string_view::npos)
        return &msg::keyHasZero;
    if (key.size() < minKeyBytes)
        return &msg::keyTooShort;
    if (key.size() > maxKeyBytes)
        return &msg::keyTooLong;
    return nullptr;
}

void setReporter(Reporter reporter) { currentReporter() = std::move(reporter); }

void report(const Failure& failure)
{
    if (const Reporter& r = currentReporter())
        r(failure);
}

}  // namespace qv
