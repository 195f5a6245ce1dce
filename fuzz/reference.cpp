#include "reference.h"

#include <algorithm>

#include "seal/cipher.h"

namespace reference {

bool skipped(unsigned char c) { return c <= 0x20 || c >= 0x80; }  // zero never occurs in the text

// A signed 32-bit decimal: white space, optional sign, digits, saturated; with no digit, 0 and
// the position unchanged.
std::int32_t number(std::string_view t, std::size_t& pos)
{
    std::size_t i = pos;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    if (i >= t.size() || t[i] < '0' || t[i] > '9')
        return 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        v = std::min(v * 10 + (t[i] - '0'), limit);
    pos = i;
    return static_cast<std::int32_t>(negative ? -v : v);
}

Location locate(std::string_view t)
{
    Location r;
    const std::size_t begin = t.find(qv::beginTag);
    if (begin == std::string_view::npos) {
        r.error = qv::OpenError::NoBeginTag;
        return r;
    }
    r.beginAt = begin;
    std::size_t pos = begin + qv::beginTag.size();
    r.n = number(t, pos);
    if (r.n <= 0) {
        r.error = qv::OpenError::BadLength;
        return r;
    }
    r.pad = number(t, pos);
    if (r.pad < 0 || r.pad > r.n) {  // a pad above the length is refused like a bad length
        r.error = qv::OpenError::BadLength;
        return r;
    }
    r.fieldsEnd = pos;
    while (pos < t.size() && skipped(static_cast<unsigned char>(t[pos])))
        ++pos;
    const std::size_t end = pos < t.size() ? t.find(qv::endTag, pos) : std::string_view::npos;
    if (end == std::string_view::npos || end == pos) {
        r.error = qv::OpenError::NoEndTag;
        return r;
    }
    r.bodyStart = pos;
    r.bodyEnd = end;
    return r;
}

std::uint64_t significantIn(std::string_view body)
{
    std::uint64_t n = 0;
    for (const char c : body)
        n += skipped(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

// The body decoded: N bytes, still enciphered (and 3 spare zero bytes).
std::vector<unsigned char> decode(std::string_view body, const Location& r)
{
    const auto n = static_cast<std::size_t>(r.n);
    std::vector<unsigned char> decoded(n + 3, 0);
    std::size_t p = 0;
    for (std::size_t index = 0; index < n; index += 3) {
        unsigned values[4] = {};
        for (unsigned& value : values) {
            while (p < body.size() && skipped(static_cast<unsigned char>(body[p])))
                ++p;
            if (p == body.size())
                break;
            value = static_cast<unsigned char>(body[p++]) - 33U;
        }
        const unsigned v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        decoded[index] = static_cast<unsigned char>(v >> 16);
        decoded[index + 1] = static_cast<unsigned char>(v >> 8);
        decoded[index + 2] = static_cast<unsigned char>(v);
    }
    return decoded;
}

// --- the reference repairs, each a whole-string edit ---

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The run of '>', '|' and blanks that starts the begin tag's line, if it holds a '>' or '|'.
std::string quotePrefix(std::string_view t, std::size_t beginAt)
{
    const std::size_t nl = t.rfind('\n', beginAt == 0 ? 0 : beginAt - 1);
    const std::size_t lineStart = nl == std::string_view::npos || nl >= beginAt ? 0 : nl + 1;
    const std::string_view head = t.substr(lineStart, beginAt - lineStart);
    const std::size_t n = head.find_first_not_of(" \t>|");
    const std::string_view run = head.substr(0, n);
    if (run.find_first_of(">|") == std::string_view::npos || run.size() > qv::maxQuotePrefix)
        return {};
    return std::string(run);
}

// The prefix taken off every line after the first; nullopt when a line does not carry it. A line
// that is empty but for the prefix may have lost the prefix's trailing blanks; the end tag's line
// may carry the prefix, part of it, or none.
std::optional<std::string> unquote(std::string_view body, const std::string& prefix)
{
    std::string_view trimmed(prefix);
    while (!trimmed.empty() && isBlank(trimmed.back()))
        trimmed.remove_suffix(1);
    std::string out;
    std::size_t nl = body.find('\n');
    if (nl == std::string_view::npos)
        return std::string(body);
    out.append(body.substr(0, nl + 1));
    std::size_t start = nl + 1;
    for (;;) {
        nl = body.find('\n', start);
        const bool last = nl == std::string_view::npos;
        std::string_view line = body.substr(start, last ? std::string_view::npos : nl - start);
        std::size_t k = 0;
        while (k < line.size() && k < prefix.size() && line[k] == prefix[k])
            ++k;
        if (k == prefix.size() || (last && k == line.size()))
            line.remove_prefix(k);  // the prefix, or the part of it before the end tag
        else if (k >= trimmed.size() && (k == line.size() || line[k] == '\r'))
            line.remove_prefix(k);  // an empty line that lost the prefix's trailing blanks
        else
            return std::nullopt;
        out.append(line);
        if (last)
            return out;
        out += '\n';
        start = nl + 1;
    }
}

std::string unescape(std::string_view body)
{
    static const std::pair<std::string_view, char> escapes[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#34;", '"'}};
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '&') {
            out += body[i++];
            continue;
        }
        bool replaced = false;
        for (const auto& [escape, c] : escapes) {
            if (body.substr(i, escape.size()) == escape) {
                out += c;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += body[i++];
    }
    return out;
}

std::string untypeset(std::string_view body)
{
    static const std::pair<std::string_view, std::string_view> marks[] = {{"\u2018", "'"}, {"\u2019", "'"},
        {"\u201A", "'"}, {"\u201B", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""}, {"\u201F", "\""},
        {"\u2013", "-"}, {"\u2014", "--"}, {"\u2026", "..."}};
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '\xE2') {
            out += body[i++];
            continue;
        }
        bool replaced = false;
        for (const auto& [mark, ascii] : marks) {
            if (body.substr(i, mark.size()) == mark) {
                out += ascii;
                i += mark.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += body[i++];
    }
    return out;
}

// Repairs are tried only on a wrong count: the quote prefix (where every line carries it), then
// escapes on top, then typographic characters on top, and the first exact count wins.
Body repair(std::string_view t, const Location& r)
{
    Body b;
    b.body = std::string(t.substr(r.fieldsEnd, r.bodyEnd - r.fieldsEnd));
    b.expected = 4 * ((static_cast<std::uint64_t>(r.n) + 2) / 3);
    b.found = significantIn(b.body);
    if (b.found == b.expected)
        return b;
    std::string current = b.body;
    qv::Repairs changed = 0;
    if (const std::string prefix = quotePrefix(t, r.beginAt); !prefix.empty()) {
        if (const std::optional<std::string> unquoted = unquote(current, prefix)) {
            if (*unquoted != current) {
                current = *unquoted;
                changed |= qv::repairQuotePrefix;
                if (significantIn(current) == b.expected) {
                    b.body = current;
                    b.repairs = changed;
                    return b;
                }
            }
        }
    }
    for (const qv::Repair next : {qv::repairHtmlEscapes, qv::repairTypographic}) {
        std::string edited = next == qv::repairHtmlEscapes ? unescape(current) : untypeset(current);
        if (edited == current)
            continue;
        current = std::move(edited);
        changed |= next;
        if (significantIn(current) == b.expected) {
            b.body = current;
            b.repairs = changed;
            return b;
        }
    }
    return b;
}

// --- the reference plaintext check ---

bool validUtf8(std::span<const unsigned char> s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned c = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const std::uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// A sealed text (one zero byte, at the end) or a text file (none), with no control character but
// blanks, line ends and escape, in UTF-8 or in Windows-1252 with at most a third of high bytes.
bool looksRight(std::span<const unsigned char> p)
{
    if (p.empty())
        return true;
    std::span<const unsigned char> text = p.back() == 0 ? p.first(p.size() - 1) : p;
    for (const unsigned char c : text) {
        if (c == 0 || c == 0x7F || (c < 0x20 && c != 0x1B && (c < 0x09 || c > 0x0D)))
            return false;
    }
    if (validUtf8(text))
        return true;
    std::size_t high = 0;
    for (const unsigned char c : text) {
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
            return false;
        high += c >= 0x80 ? 1 : 0;
    }
    return high * 3 <= text.size();
}

// The N + 1 bytes of the exact form: the first L decoded bytes deciphered, the rest zero.
std::vector<unsigned char> plain(const std::vector<unsigned char>& decoded, const Location& r,
                                          std::span<const unsigned char> key)
{
    std::vector<unsigned char> plain(static_cast<std::size_t>(r.n) + 1, 0);
    qv::CfbCipher cipher(key, qv::CfbCipher::Direction::Open);
    cipher.apply(decoded.data(), plain.data(), static_cast<std::size_t>(r.n - r.pad));
    return plain;
}

// The window's form: the n bytes up to the first zero byte, each line feed not first and not after
// a carriage return written as CR LF, then zero bytes up to the size n + F + 1 (F: the line feeds
// among the n bytes, converted or not: the size counts them all, the window goes by the zero).
std::vector<unsigned char> window(const unsigned char* plain, std::size_t length)
{
    std::vector<unsigned char> out;
    std::size_t n = 0;
    std::size_t feeds = 0;
    for (; n < length && plain[n] != 0; ++n) {
        if (plain[n] == '\n') {
            ++feeds;
            if (n > 0 && plain[n - 1] != '\r')
                out.push_back('\r');
        }
        out.push_back(plain[n]);
    }
    out.resize(n + feeds + 1, 0);
    return out;
}

}  // namespace reference
