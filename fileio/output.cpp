// What the file output unit says the same way on every platform.
#include "output.h"

#include <cstring>

namespace qv::fileio {

std::string Error::message() const
{
    return "cannot " + action + " '" + path + "': " + (reason.empty() ? std::string(std::strerror(code)) : reason);
}

}  // namespace qv::fileio
