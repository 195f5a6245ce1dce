#include "app/display.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace qv {

std::optional<std::string> missingDisplay()
{
    // A program started by a user has a desktop; a service or a scheduled task without one runs
    // in a window station that nobody sees, where a window would wait for ever.
    USEROBJECTFLAGS flags {};
    const HWINSTA station = ::GetProcessWindowStation();
    if (station != nullptr &&
        ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
        (flags.dwFlags & WSF_VISIBLE) == 0)
        return std::string("this session has no visible desktop");
    return std::nullopt;
}

}  // namespace qv
