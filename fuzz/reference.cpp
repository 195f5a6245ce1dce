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

// The begin tag's length at `at`: its words, and between them a run of 1 to 64 bytes of spaces,
// tabs, A0 and C2 A0; 0 when it does not stand there.
std::size_t tagAt(std::string_view t, std::size_t at)
{
    const std::string_view words[] = {"Hi,", "this", "is", "quietvault."};
    std::size_t i = at;
    for (std::size_t w = 0; w < 4; ++w) {
        if (w > 0) {
            const std::size_t run = i;
            for (;;) {
                const std::string_view rest = t.substr(i);
                const std::size_t step = rest.starts_with("\xC2\xA0") ? 2
                                         : !rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\xA0') ? 1 : 0;
                if (step == 0 || i + step - run > qv::maxTagBlanks)
                    break;
                i += step;
            }
            if (i == run)
                return 0;
        }
        // The first byte alone settles most places: a whole comparison goes through libFuzzer's
        // hook on memcmp, which costs more than the rest of the reading.
        if (i >= t.size() || t[i] != words[w][0] || !t.substr(i).starts_with(words[w]))
            return 0;
        i += words[w].size();
    }
    return i - at;
}

Location locate(std::string_view t)
{
    Location r;
    std::size_t begin = 0;
    std::size_t tag = 0;
    for (; begin < t.size() && (tag = tagAt(t, begin)) == 0; ++begin) {
    }
    if (tag == 0) {
        r.error = qv::OpenError::NoBeginTag;
        return r;
    }
    r.beginAt = begin;
    std::size_t pos = begin + tag;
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
bool isMark(char c) { return c == '>' || c == '|'; }

// An entity at the start of s: "&#" decimal digits ";", "&#x" or "&#X" hex digits ";" (1 to 7
// digits, a value from 1 to 10FFFF, no surrogate), or "&" one of the names ";". Its length, the
// character it stands for (a no-break space as a plain space), and whether it holds a lowercase
// letter; length 0 when s does not start with one.
struct EntityAt {
    std::size_t length = 0;
    std::uint32_t character = 0;
    bool lowercase = false;
};
EntityAt entityAt(std::string_view s)
{
    static const std::pair<std::string_view, std::uint32_t> names[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'},
        {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
        {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"ndash", 0x2013}, {"mdash", 0x2014},
        {"hellip", 0x2026}};
    EntityAt e;
    if (s.size() < 3 || s[0] != '&')
        return e;
    if (s[1] != '#') {
        for (const auto& [name, c] : names) {
            if (s[1] == name[0] && s.size() > name.size() + 1 && s[name.size() + 1] == ';'
                && s.substr(1, name.size()) == name)
                return {name.size() + 2, c, true};
        }
        return e;
    }
    std::size_t i = 2;
    const bool hex = s[i] == 'x' || s[i] == 'X';
    bool lowercase = s[i] == 'x';
    i += hex ? 1 : 0;
    const std::size_t first = i;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            break;
        lowercase = lowercase || (c >= 'a' && c <= 'f');
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    const std::size_t digits = i - first;
    if (digits == 0 || digits > 7 || i >= s.size() || s[i] != ';' || value == 0 || value > 0x10FFFF
        || (value >= 0xD800 && value <= 0xDFFF))
        return e;
    return {i + 1, value == 0xA0 ? ' ' : static_cast<std::uint32_t>(value), lowercase};
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Every entity replaced by its character; with counts of the entities with and without a lowercase
// letter, and of the ampersands that start none.
struct Unescaped {
    std::string text;
    std::size_t lowercase = 0;
    std::size_t other = 0;
    std::size_t bare = 0;
};
Unescaped unescape(std::string_view s)
{
    Unescaped u;
    u.text.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            const std::size_t run = std::min(s.find('&', i), s.size()) - i; // up to the next ampersand
            u.text.append(s.substr(i, run));
            i += run;
            continue;
        }
        const EntityAt e = entityAt(s.substr(i));
        if (e.length == 0) {
            ++u.bare;
            u.text += s[i++];
            continue;
        }
        ++(e.lowercase ? u.lowercase : u.other);
        appendUtf8(u.text, e.character);
        i += e.length;
    }
    return u;
}

// The run of quote marks and blanks that starts the lead, from its first mark, if it holds a mark
// and is not too long.
std::string quotePrefix(std::string_view lead)
{
    const std::size_t n = lead.find_first_not_of(" \t>|");
    const std::string_view run = lead.substr(0, n);
    const std::size_t mark = run.find_first_of(">|");
    if (mark == std::string_view::npos || run.size() > qv::maxQuotePrefix)
        return {};
    return std::string(run.substr(mark));
}

// Every line after the first, checked for the prefix after its indentation: a line that starts
// with it, or with part of it no shorter than the prefix without its trailing blanks before a line
// end or a '>', carries it (and loses what it carries); a blank line needs none; the last line,
// before the end tag, may carry any part of it. The text with the prefixes taken off, and the lines
// that carry it, that start with a quote mark otherwise, and that do not.
struct Unquoted {
    std::string text;
    std::size_t quoted = 0;
    std::size_t otherQuote = 0;
    std::size_t unquoted = 0;
};
Unquoted unquote(std::string_view body, const std::string& prefix)
{
    std::string_view trimmed(prefix);
    while (!trimmed.empty() && isBlank(trimmed.back()))
        trimmed.remove_suffix(1);
    Unquoted u;
    std::size_t nl = body.find('\n');
    if (nl == std::string_view::npos) {
        u.text = std::string(body);
        return u;
    }
    u.text.append(body.substr(0, nl + 1));
    std::size_t start = nl + 1;
    for (;;) {
        nl = body.find('\n', start);
        const bool last = nl == std::string_view::npos;
        const std::string_view line = body.substr(start, last ? std::string_view::npos : nl - start);
        const std::size_t indent = std::min(line.find_first_not_of(" \t\r"), line.size());
        std::string_view rest = line.substr(indent);
        std::size_t k = 0;
        while (k < rest.size() && k < prefix.size() && rest[k] == prefix[k])
            ++k;
        std::size_t take = 0;
        if (rest.empty()) {
            // a blank line: no prefix needed
        } else if (k == prefix.size()) {
            ++u.quoted;
            take = k;
        } else if (k == rest.size() && last) {
            take = k;  // before the end tag: part of the prefix
        } else if (k > 0 && k >= trimmed.size() && (k == rest.size() || rest[k] == '\r' || rest[k] == '>')) {
            ++u.quoted;
            take = k;
        } else if (k > 0 || isMark(rest[0])) {
            ++u.otherQuote;
        } else {
            ++u.unquoted;
        }
        u.text.append(line.substr(0, indent));
        u.text.append(rest.substr(take));
        if (last)
            return u;
        u.text += '\n';
        start = nl + 1;
    }
}

std::string untypeset(std::string_view body)
{
    static const std::pair<std::string_view, std::string_view> marks[] = {{"\u2018", "'"}, {"\u2019", "'"},
        {"\u201A", "'"}, {"\u201B", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""}, {"\u201F", "\""},
        {"\u2013", "-"}, {"\u2014", "--"}, {"\u2026", "..."}};
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '\xE2') {
            const std::size_t run = std::min(body.find('\xE2', i), body.size()) - i; // up to the next E2
            out.append(body.substr(i, run));
            i += run;
            continue;
        }
        bool replaced = false;
        for (const auto& [mark, ascii] : marks) {
            // Every mark starts E2 80: its last byte tells them apart before the whole comparison.
            if (body.size() - i >= mark.size() && body[i + mark.size() - 1] == mark.back()
                && body.substr(i, mark.size()) == mark) {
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

// The manglings whose marks the body holds are undone, outermost first, whatever the count says:
// escapes (a level holding an entity with a lowercase letter, or entities and no bare ampersand),
// then the quote prefix of the begin tag's line (when every later line carries it; when only some
// do, or some start with another quote, that is damage), then
// typographic characters. The count is then taken of what is left.
Body repair(std::string_view t, const Location& r)
{
    Body b;
    std::string current(t.substr(r.fieldsEnd, r.bodyEnd - r.fieldsEnd));
    b.expected = 4 * ((static_cast<std::uint64_t>(r.n) + 2) / 3);
    const std::size_t nl = t.rfind('\n', r.beginAt == 0 ? 0 : r.beginAt - 1);
    const std::size_t lineStart = nl == std::string_view::npos || nl >= r.beginAt ? 0 : nl + 1;
    std::string lead(t.substr(lineStart, std::min<std::size_t>(r.beginAt - lineStart, 16 * qv::maxQuotePrefix)));
    for (int level = 0; level < qv::maxEscapeLevels; ++level) {
        Unescaped u = unescape(current);
        if (u.lowercase == 0 && (u.other == 0 || u.bare > 0))
            break;
        if (u.bare > 0)
            b.broken |= qv::repairHtmlEscapes;
        b.repairs |= qv::repairHtmlEscapes;
        current = std::move(u.text);
        lead = unescape(lead).text;
    }
    if (const std::string prefix = quotePrefix(lead); !prefix.empty()) {
        Unquoted u = unquote(current, prefix);
        if (u.quoted > 0 && u.otherQuote == 0 && u.unquoted == 0) {
            current = std::move(u.text);
            b.repairs |= qv::repairQuotePrefix;
        } else if (u.quoted + u.otherQuote > 0) {
            b.broken |= qv::repairQuotePrefix;
        }
    }
    std::string plain = untypeset(current);
    if (plain != current)
        b.repairs |= qv::repairTypographic;
    b.body = std::move(plain);
    b.found = significantIn(b.body);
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

// The N + 1 bytes of the exact form: the first L decoded bytes deciphered, the rest zero. The cipher
// deciphers them as one segment from the start vector, a path of its own beside openMessage's pass.
std::vector<unsigned char> plain(const std::vector<unsigned char>& decoded, const Location& r, qv::CfbCipher& cipher)
{
    std::vector<unsigned char> plain(static_cast<std::size_t>(r.n) + 1, 0);
    cipher.decipherSegment(qv::sealIv, decoded.data(), plain.data(), static_cast<std::size_t>(r.n - r.pad));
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
