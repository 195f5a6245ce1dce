#include "output.h"

#include <cerrno>

#include "fileio/reading.h"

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

bool Output::toTerminal() const { return options_.toStdout() && fileio::isTerminal(stdoutFd_); }

}  // namespace qv::cli
