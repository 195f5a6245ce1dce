/*
 * Messages leave through raw(): failure() joins caption and text, then line() adds the prefix and
 * line feed.
 */
#include "report.h"

#include <string>

namespace qv::cli {

void Reporter::raw(std::string_view text) const { fileio::writeAll(fd_, text.data(), text.size()); }

void Reporter::line(std::string_view text) const
{
    // Built whole first, so one writeAll call gets it.
    std::string l(programName);
    l += ": ";
    l += text;
    l += '\n';
    raw(l);
}

void Reporter::failure(const Failure& f) const
{
    std::string text(f.caption);
    text += ": ";
    text += f.text;
    line(text);
}

}  // namespace qv::cli
