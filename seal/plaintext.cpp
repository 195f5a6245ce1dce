#include "plaintext.h"

#include <algorithm>

namespace qv {

namespace {

// Printable ASCII, tabs and line ends are the bulk of any text and change none of the counts, so
// they are passed over a block at a time, in a loop the compiler turns into vector compares.
constexpr std::size_t plainBlock = 32;

bool allPlain(const unsigned char* bytes) noexcept
{
    // Byte-wide throughout, so that sixteen bytes go in each compare.
    unsigned char odd = 0;
    for (std::size_t i = 0; i < plainBlock; ++i) {
        const unsigned char c = bytes[i];
        const auto fromSpace = static_cast<unsigned char>(c - 0x20U);  // wraps below the space
        odd |= static_cast<unsigned char>((fromSpace > 0x5EU) & (c != '\n') & (c != '\r') & (c != '\t'));
    }
    return odd == 0;
}

}  // namespace

void PlaintextCheck::feed(const unsigned char* bytes, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n) {
        // Inside a UTF-8 character the next byte must continue it, so only between characters
        // (or once the text is known not to be UTF-8) may plain bytes be passed over.
        if ((due_ == 0 || !utf8_) && n - i >= plainBlock && allPlain(bytes + i)) {
            i += plainBlock;
            continue;
        }
        for (const std::size_t end = i + std::min(plainBlock, n - i); i < end; ++i)
            take(bytes[i]);
    }
    length_ += n;
    if (n > 0)
        last_ = bytes[n - 1];
}

void PlaintextCheck::take(unsigned char c) noexcept
{
    if (c == 0)
        ++zeros_;
    else if ((c < 0x20 && !(c >= '\t' && c <= '\r') && c != 0x1B) || c == 0x7F)
        ++controls_;
    if (c >= 0x80) {
        ++high_;
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
            ++undefined_;
    }
    if (!utf8_)
        return;
    if (due_ > 0) {
        if (c < low_ || c > high2_) {
            utf8_ = false;
            return;
        }
        --due_;
        low_ = 0x80;
        high2_ = 0xBF;
    } else if (c >= 0x80) {
        if (c >= 0xC2 && c <= 0xDF) {
            due_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            due_ = 2;
            low_ = c == 0xE0 ? 0xA0 : 0x80;
            high2_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            due_ = 3;
            low_ = c == 0xF0 ? 0x90 : 0x80;
            high2_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            utf8_ = false;
        }
    }
}

bool PlaintextCheck::looksRight() const noexcept
{
    if (length_ == 0)
        return true;
    // A text is either sealed with its zero byte at the end, or is a file with none at all.
    if (zeros_ > 1 || (zeros_ == 1 && last_ != 0))
        return false;
    if (controls_ > 0)
        return false;
    if (utf8_ && due_ == 0)
        return true;
    // Windows-1252: letters with accents are the exception in its texts, not the rule.
    const std::uint64_t text = length_ - zeros_;
    return undefined_ == 0 && high_ * 3 <= text;
}

}  // namespace qv
