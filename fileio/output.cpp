// What the file output unit says the same way on every platform.
#include "output.h"

#include <cstring>

namespace qv::fileio {

std::string Error::message() const
{
    return "cannot " + action + " '" + path + "': " + std::strerror(code);
}

}  // namespace qv::fileio
