#include "messages.h"

#include <utility>

namespace qv {

namespace {
Reporter& currentReporter()
{
    static Reporter reporter;
    return reporter;
}
}  // namespace

void setReporter(Reporter reporter) { currentReporter() = std::move(reporter); }

void report(const Failure& failure)
{
    if (const Reporter& r = currentReporter())
        r(failure);
}

}  // namespace qv
