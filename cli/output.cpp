#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace qv::cli {

bool Output::open()
{
    if (options_.toStdout())
        return true;
    if (!file_.open(*options_.out)) {
        error_ = file_.error();
        return false;
    }
    return true;
}

bool Output::write(const void* data, std::size_t n)
{
    if (n == 0)
        return true;
    if (options_.toStdout()) {
        if (fileio::writeAll(stdoutFd_, data, n))
            return true;
        error_ = {errno, "write", "standard output"};
        return false;
    }
    if (file_.write(data, n))
        return true;
    error_ = file_.error();
    return false;
}

bool Output::commit()
{
    if (options_.toStdout())
        return true;
    if (file_.commit())
        return true;
    error_ = file_.error();
    return false;
}

bool Output::toTerminal() const { return options_.toStdout() && ::isatty(stdoutFd_) == 1; }

}  // namespace qv::cli
