/*
 * Passes each step on to file_ and keeps its error when one fails; open() comes first, because it
 * settles toStdout_, which toTerminal() and readerGone() depend on.
 */
#include "output.h"

#include <cerrno>

#include "fileio/reading.h"

namespace qv::cli {

bool Output::open()
{
    // toStdout() is already true when OUT is absent, so *options_.out is read only when it holds a
    // value.
    toStdout_ = options_.toStdout() || fileio::descriptorNamed(*options_.out) == 1;
    const bool ok = toStdout_ ? file_.openDescriptor(stdoutFd_, "standard output", input_)
                              : file_.open(*options_.out, input_);
    if (!ok)
        error_ = file_.error();
    return ok;
}

bool Output::write(const void* data, std::size_t n)
{
    if (n == 0 || file_.write(data, n))
        return true;
    error_ = file_.error();
    return false;
}

bool Output::commit()
{
    if (file_.commit())
        return true;
    error_ = file_.error();
    return false;
}

bool Output::toTerminal() const { return toStdout_ && fileio::isTerminal(stdoutFd_); }

}  // namespace qv::cli
