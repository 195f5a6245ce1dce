#include "repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

constexpr std::size_t chunkBytes = 48 * 1024;
// What the filter may hold back and release later: an entity being read at each level, a quote
// prefix being matched, a UTF-8 sequence being read.
constexpr std::size_t maxEntity = 12;
constexpr std::size_t maxHeld = (maxEscapeLevels + 1) * maxEntity + maxQuotePrefix + 16;
// How much of the begin tag's line is read for its quote prefix: escaped, a prefix takes up to
// six bytes a character ("&#62;" and the like).
constexpr std::size_t maxLead = 16 * maxQuotePrefix;

// What each byte is to the repairs, looked up rather than compared: the counting passes and the
// filter's fast path then run without a branch per test.
enum : unsigned char { significantByte = 1, lineEnd = 2, ampersand = 4, utf8Lead = 8 };
constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> t{};
    for (std::size_t c = 0x21; c < 0x80; ++c)
        t[c] = significantByte;
    t['\n'] |= lineEnd;
    t['&'] |= ampersand;
    t[0xE2] |= utf8Lead;  // U+2013 to U+2026, the characters autocorrect writes, start with E2
    return t;
}
constexpr std::array<unsigned char, 256> classes = makeClasses();
constexpr unsigned significant(unsigned char c) noexcept { return classes[c] & 1U; }

constexpr bool quoteMark(unsigned char c) noexcept { return c == '>' || c == '|'; }
constexpr bool blank(unsigned char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool lower(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool letter(unsigned char c) noexcept { return lower(c) || (c >= 'A' && c <= 'Z'); }
constexpr bool digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool hexDigit(unsigned char c) noexcept
{
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The named entities a mail program or web form writes for what the armour or autocorrect holds.
// The no-break space becomes a plain space: it is a blank, in a quote prefix as in the body.
struct Named {
    std::string_view name;
    char32_t character;
};
constexpr std::array<Named, 15> namedEntities{{{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'},
    {"apos", '\''}, {"nbsp", ' '}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}}};

enum class EntityRead { Partial, NotOne, Whole };
struct Entity {
    EntityRead read = EntityRead::Partial;
    char32_t character = 0;
    bool lowercase = false;  // holds a lowercase letter, which the armour never writes
};

// Reads the n bytes from an ampersand on: the start of an entity, a whole one, or none.
Entity readEntity(const unsigned char* h, std::size_t n)
{
    Entity e;
    if (n == 1)
        return e;
    std::size_t i = 1;
    if (h[1] == '#') {
        i = 2;
        bool hex = false;
        if (i < n && (h[i] == 'x' || h[i] == 'X')) {
            hex = true;
            e.lowercase = h[i] == 'x';
            ++i;
        }
        const std::size_t first = i;
        std::uint32_t value = 0;
        for (; i < n && (hex ? hexDigit(h[i]) : digit(h[i])); ++i) {
            e.lowercase = e.lowercase || lower(h[i]);
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit(h[i]) ? h[i] - '0' : (h[i] | 0x20) - 'a' + 10);
            if (i - first >= 7)
                return {EntityRead::NotOne};
        }
        if (i == n)
            return e;
        if (h[i] != ';' || i + 1 != n || i == first || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return {EntityRead::NotOne};
        e.read = EntityRead::Whole;
        e.character = value == 0xA0 ? U' ' : static_cast<char32_t>(value);
        return e;
    }
    for (; i < n && letter(h[i]); ++i)
        if (i > 6)
            return {EntityRead::NotOne};
    if (i == n)
        return e;
    if (h[i] != ';' || i + 1 != n)
        return {EntityRead::NotOne};
    const std::string_view name(reinterpret_cast<const char*>(h + 1), i - 1);
    for (const Named& named : namedEntities) {
        if (named.name == name) {
            e.read = EntityRead::Whole;
            e.character = named.character;
            e.lowercase = true;
            return e;
        }
    }
    return {EntityRead::NotOne};
}

// What the filter is to do.
struct Plan {
    int escapeLevels = 0;        // times the body is unescaped
    bool watchEscapes = false;   // one level more whose entities are only counted
    std::string prefix;          // the quote prefix looked for on every line; empty: none
    bool stripPrefix = false;    // take it off, or only count the lines that carry it
};

// What a pass through the filter found.
struct Findings {
    std::uint64_t significant = 0;  // in the filter's output
    // The watched level of escapes: entities with a lowercase letter, entities without, and
    // ampersands that start none.
    std::uint64_t lowercaseEntities = 0;
    std::uint64_t otherEntities = 0;
    std::uint64_t bareAmpersands = 0;
    // The quote prefix: lines that carry it, lines that start with a quote mark but not with it,
    // lines that do not start with a quote mark (blank lines are none of these), and the
    // significant characters in the prefixes found, which stripping takes away.
    std::uint64_t quotedLines = 0;
    std::uint64_t otherQuoteLines = 0;
    std::uint64_t unquotedLines = 0;
    std::uint64_t prefixCharacters = 0;
    bool typographic = false;  // a typographic character was replaced
    // The filter's output: what no writer puts in a body, and its last four significant characters
    // (the last group, which holds the pad bytes).
    bool outside = false;
    bool quoteLeft = false;
    std::array<unsigned char, 4> tail{};
    std::uint64_t tailCount = 0;
};

// The body's bytes as they were before the manglings of the plan, one byte at a time through the
// stages: each level of escapes, the quote prefix, typographic characters. Each stage holds back
// the few bytes it cannot decide yet; nothing grows with the body.
class RepairFilter {
public:
    RepairFilter(const Plan& plan, Findings& found) : plan_(plan), found_(found)
    {
        levels_ = plan.escapeLevels + (plan.watchEscapes ? 1 : 0);
        watch_ = static_cast<unsigned char>(utf8Lead | (levels_ > 0 ? ampersand : 0) | (!plan.prefix.empty() ? lineEnd : 0));
        trimmed_ = plan.prefix.size();
        while (trimmed_ > 0 && blank(static_cast<unsigned char>(plan.prefix[trimmed_ - 1])))
            --trimmed_;
    }

    // Filters n bytes into out, which has room for n + maxHeld; returns the bytes written.
    std::size_t feed(const unsigned char* in, std::size_t n, unsigned char* out)
    {
        out_ = out;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = in[i];
            // The common case: no stage is in the middle of anything, and the byte starts nothing.
            if ((classes[c] & watch_) == 0 && idle())
                *out_++ = c;
            else
                escape(0, c);
        }
        return static_cast<std::size_t>(out_ - out);
    }

    // The body has ended: what is held back goes out as it is, except a quote prefix before the
    // end tag, which is taken like any other.
    std::size_t finish(unsigned char* out)
    {
        out_ = out;
        for (int level = 0; level < levels_; ++level) {
            Held& e = escapes_[static_cast<std::size_t>(level)];
            if (e.n == 0)
                continue;
            if (level == plan_.escapeLevels)
                ++found_.bareAmpersands;
            const Held rest = e;
            e.n = 0;
            for (std::size_t i = 0; i < rest.n; ++i)
                escape(level + 1, rest.bytes[i]);
        }
        if (line_ == Line::Match && matched_ > 0)
            takePrefix();
        for (std::size_t i = 0; i < typoHeld_; ++i)
            *out_++ = typo_[i];
        typoHeld_ = 0;
        return static_cast<std::size_t>(out_ - out);
    }

private:
    enum class Line { First, Start, Match, Rest };
    struct Held {
        std::array<unsigned char, maxEntity> bytes{};
        std::size_t n = 0;
    };

    bool idle() const noexcept
    {
        if (line_ == Line::Start || line_ == Line::Match || typoHeld_ != 0)
            return false;
        for (int level = 0; level < levels_; ++level)
            if (escapes_[static_cast<std::size_t>(level)].n != 0)
                return false;
        return true;
    }

    void escape(int level, unsigned char c)
    {
        if (level >= levels_)
            return quote(c);
        Held& e = escapes_[static_cast<std::size_t>(level)];
        const bool watched = level == plan_.escapeLevels;
        if (e.n == 0) {
            if (c == '&')
                e.bytes[e.n++] = c;
            else
                escape(level + 1, c);
            return;
        }
        e.bytes[e.n++] = c;
        const Entity entity = readEntity(e.bytes.data(), e.n);
        if (entity.read == EntityRead::Partial && e.n < maxEntity)
            return;
        if (entity.read == EntityRead::Whole) {
            const Held whole = e;
            e.n = 0;
            if (watched) {
                ++(entity.lowercase ? found_.lowercaseEntities : found_.otherEntities);
                for (std::size_t i = 0; i < whole.n; ++i)
                    escape(level + 1, whole.bytes[i]);
            } else {
                putCharacter(level + 1, entity.character);
            }
            return;
        }
        // Not an entity: the ampersand stands for itself, and what followed it is read again,
        // since it may start an entity of its own.
        if (watched)
            ++found_.bareAmpersands;
        const Held rest = e;
        e.n = 0;
        escape(level + 1, '&');
        for (std::size_t i = 1; i < rest.n; ++i)
            escape(level, rest.bytes[i]);
    }

    // An unescaped character, in UTF-8, to the next stage.
    void putCharacter(int level, char32_t c)
    {
        if (c < 0x80) {
            escape(level, static_cast<unsigned char>(c));
            return;
        }
        unsigned char b[4];
        std::size_t n = 0;
        if (c < 0x800) {
            b[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            b[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            b[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            b[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            b[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        }
        b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        for (std::size_t i = 0; i < n; ++i)
            escape(level, b[i]);
    }

    // The quote prefix matched so far on this line is taken: dropped, or counted and let through.
    void takePrefix()
    {
        for (std::size_t i = 0; i < matched_; ++i) {
            const auto p = static_cast<unsigned char>(plan_.prefix[i]);
            found_.prefixCharacters += significant(p);
            if (!plan_.stripPrefix)
                typographic(p);
        }
        matched_ = 0;
    }

    void quote(unsigned char c)
    {
        const std::string& prefix = plan_.prefix;
        switch (line_) {
        case Line::First:
        case Line::Rest:
            break;
        case Line::Start:
            if (blank(c) || c == '\r' || c == '\n')
                break;  // indentation before the prefix; a blank line needs none
            line_ = Line::Match;
            matched_ = 0;
            [[fallthrough]];
        case Line::Match:
            if (matched_ < prefix.size() && c == static_cast<unsigned char>(prefix[matched_])) {
                if (++matched_ == prefix.size()) {
                    ++found_.quotedLines;
                    takePrefix();
                    line_ = Line::Rest;
                }
                return;
            }
            if (matched_ > 0 && matched_ >= trimmed_ && (c == '\r' || c == '\n' || c == '>')) {
                // The prefix without its trailing blanks: on an empty line, or before a line that
                // starts with '>' (format=flowed).
                ++found_.quotedLines;
                takePrefix();
                line_ = Line::Rest;
                break;
            }
            // Not the prefix. A line that starts with a quote mark all the same was quoted in
            // some other way.
            ++(matched_ > 0 || quoteMark(c) ? found_.otherQuoteLines : found_.unquotedLines);
            for (std::size_t i = 0; i < matched_; ++i)
                typographic(static_cast<unsigned char>(prefix[i]));
            matched_ = 0;
            line_ = Line::Rest;
            break;
        }
        typographic(c);
        if (c == '\n' && !prefix.empty()) {
            line_ = Line::Start;
            matched_ = 0;
        }
    }

    void typographic(unsigned char c)
    {
        // U+2013 to U+201F and U+2026 are E2 80 xx in UTF-8.
        if (typoHeld_ == 0) {
            if (c == 0xE2)
                typo_[typoHeld_++] = c;
            else
                put(c);
            return;
        }
        if (typoHeld_ == 1) {
            if (c == 0x80) {
                typo_[typoHeld_++] = c;
                return;
            }
            put(0xE2);
            typoHeld_ = 0;
            return typographic(c);
        }
        typoHeld_ = 0;
        std::string_view ascii;
        switch (c) {
        case 0x98: case 0x99: case 0x9A: case 0x9B: ascii = "'"; break;   // single quotes
        case 0x9C: case 0x9D: case 0x9E: case 0x9F: ascii = "\""; break;  // double quotes
        case 0x93: ascii = "-"; break;    // en dash: what " - " becomes
        case 0x94: ascii = "--"; break;   // em dash: what "--" between characters becomes
        case 0xA6: ascii = "..."; break;  // ellipsis
        default:
            put(0xE2);
            put(0x80);
            return typographic(c);
        }
        found_.typographic = true;
        for (const char a : ascii)
            put(static_cast<unsigned char>(a));
    }

    void put(unsigned char c) { *out_++ = c; }

    const Plan& plan_;
    Findings& found_;
    int levels_ = 0;
    unsigned char watch_ = 0;  // the byte classes that start something for the stages in use
    std::size_t trimmed_ = 0;  // the prefix without its trailing blanks
    std::array<Held, maxEscapeLevels + 1> escapes_{};
    Line line_ = Line::First;  // the rest of the begin tag's line has no prefix of its own
    std::size_t matched_ = 0;
    std::array<unsigned char, 2> typo_{};
    std::size_t typoHeld_ = 0;
    unsigned char* out_ = nullptr;
};

// Runs the body, from the end of the begin tag's fields to the end tag, through a filter; each
// filtered chunk goes to use(bytes, n). False when the source gave fewer bytes than the location
// promised.
template <typename Use>
bool filterBody(Source& text, const Location& where, RepairFilter& filter, Use&& use)
{
    Buffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, where.bodyEnd - where.fieldsEnd)));
    Buffer out(chunk.size() + maxHeld);
    for (std::uint64_t pos = where.fieldsEnd; pos < where.bodyEnd;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), where.bodyEnd - pos));
        const std::size_t got = text.readAt(pos, chunk.data(), want);
        if (got == 0)
            return false;
        use(out.data(), filter.feed(chunk.data(), got, out.data()));
        pos += got;
    }
    use(out.data(), filter.finish(out.data()));
    return true;
}

Findings countThrough(Source& text, const Location& where, const Plan& plan)
{
    Findings found;
    RepairFilter filter(plan, found);
    unsigned char before = 0;
    unsigned char last = 0;
    filterBody(text, where, filter, [&](const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = bytes[i];
            found.significant += significant(c);
            found.outside = found.outside || armour::outsideAlphabet(c);
            found.quoteLeft = found.quoteLeft || armour::quoteLeftAt(before, last, c);
            before = last;
            last = c;
            if (significant(c) != 0)
                found.tail[found.tailCount++ % found.tail.size()] = c;
        }
    });
    return found;
}

// The bytes of the begin tag's line before the tag, at most maxLead of them from the line's start.
std::string leadOf(Source& text, std::uint64_t beginAt)
{
    // Back to the line's start; the line may be long, with other text before the tag.
    std::uint64_t lineStart = 0;
    std::array<unsigned char, 4096> buf{};
    for (std::uint64_t end = beginAt; end > 0;) {
        const std::uint64_t from = end > buf.size() ? end - buf.size() : 0;
        const auto want = static_cast<std::size_t>(end - from);
        if (text.readAt(from, buf.data(), want) != want)
            return {};
        const auto nl = std::string_view(reinterpret_cast<const char*>(buf.data()), want).rfind('\n');
        if (nl != std::string_view::npos) {
            lineStart = from + nl + 1;
            break;
        }
        end = from;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(beginAt - lineStart, maxLead));
    const std::size_t got = text.readAt(lineStart, buf.data(), want);
    return std::string(reinterpret_cast<const char*>(buf.data()), got);
}

// The run of quote marks and blanks that starts the lead, unescaped as the body is, from its first
// quote mark on (indentation before it is no part of the prefix); empty when it holds none.
std::string quotePrefixOf(const std::string& lead, int escapeLevels)
{
    Plan plan;
    plan.escapeLevels = escapeLevels;
    Findings unused;
    RepairFilter filter(plan, unused);
    std::string line(lead.size() + maxHeld, '\0');
    auto* out = reinterpret_cast<unsigned char*>(line.data());
    std::size_t n = filter.feed(reinterpret_cast<const unsigned char*>(lead.data()), lead.size(), out);
    n += filter.finish(out + n);
    std::size_t run = 0;
    bool quoted = false;
    for (; run < n && (quoteMark(out[run]) || blank(out[run])); ++run)
        quoted = quoted || quoteMark(out[run]);
    if (!quoted || run > maxQuotePrefix)
        return {};
    std::size_t first = 0;
    while (!quoteMark(out[first]))
        ++first;
    return line.substr(first, run - first);
}

// The last four significant characters of the body as it stands, in order; false when it has
// fewer, or the source fell short.
bool tailOf(Source& text, const Location& where, std::array<unsigned char, 4>& tail)
{
    std::array<unsigned char, 4096> buf{};
    std::size_t have = 0;
    for (std::uint64_t end = where.bodyEnd; end > where.bodyStart && have < tail.size();) {
        const std::uint64_t from = end - where.bodyStart > buf.size() ? end - buf.size() : where.bodyStart;
        const auto want = static_cast<std::size_t>(end - from);
        if (text.readAt(from, buf.data(), want) != want)
            return false;
        for (std::size_t i = want; i > 0 && have < tail.size(); --i)
            if (significant(buf[i - 1]) != 0)
                tail[tail.size() - ++have] = buf[i - 1];
        end = from;
    }
    return have == tail.size();
}

// The pad bytes are the last P of the last group's three: zero in every envelope a writer made.
bool padBytesZero(const std::array<unsigned char, 4>& group, std::int32_t pad)
{
    unsigned v = 0;
    for (const unsigned char c : group)
        v = (v << 6) | (static_cast<unsigned>(c) - charOffset);  // as the decoder combines them
    const unsigned mask = pad == 1 ? 0xFFU : 0xFFFFU;
    return (v & mask) == 0;
}

}  // namespace

std::string describeRepairs(Repairs repairs)
{
    std::string out;
    const std::pair<Repair, const char*> names[] = {{repairQuotePrefix, "quote prefix"},
        {repairHtmlEscapes, "HTML escapes"}, {repairTypographic, "typographic characters"}};
    for (const auto& [bit, name] : names) {
        if ((repairs & bit) == 0)
            continue;
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

BodyCheck checkBody(Source& raw, const Location& where)
{
    TextSource text(raw, where.encoding);
    BodyCheck check;
    check.expected = BodyDecoder::expectedCharacters(where.n);
    check.evidence = where.evidence;
    check.lengthWritten = where.lengthWritten;
    check.pad = where.pad;
    // The pad bytes can be told from the last group once the count says which group is last.
    const bool padKnown = where.pad >= 1 && where.pad <= 2 && where.n % groupBytes == 0;
    const auto judgePad = [&](bool whole, const std::array<unsigned char, 4>& group) {
        if (padKnown && check.found == check.expected && whole && !padBytesZero(group, where.pad))
            check.evidence |= evidencePadBytes;
    };
    // The end tag's search counted the body and looked for the first marks of a mangling on its
    // way: a body without them is not read again before it is decoded.
    const armour::Glance& g = where.glance;
    check.found = g.significant;
    const std::string lead = leadOf(text, where.beginAt);
    const bool leadMayQuote = !quotePrefixOf(lead, 0).empty() || (g.entity && lead.find('&') != std::string::npos);
    if (!g.entity && !g.typographic && !leadMayQuote) {
        // No mark of any mangling: the body is read as it stands.
        check.evidence |= (g.outside ? evidenceOutsideAlphabet : 0U) | (g.quoteLeft ? evidenceQuoteLeft : 0U);
        std::array<unsigned char, 4> group{};
        if (padKnown && check.found == check.expected)
            judgePad(tailOf(text, where, group), group);
        return check;
    }

    // HTML escapes, level by level: a level counts when it holds an entity that cannot be armour,
    // or only entities and no bare ampersand.
    Plan plan;
    if (g.entity) {
        plan.watchEscapes = true;
        while (plan.escapeLevels < maxEscapeLevels) {
            const Findings f = countThrough(text, where, plan);
            if (f.lowercaseEntities == 0 && (f.otherEntities == 0 || f.bareAmpersands > 0))
                break;
            if (f.bareAmpersands > 0)
                check.broken |= repairHtmlEscapes;  // escaped, yet an ampersand stands bare
            ++plan.escapeLevels;
        }
        plan.watchEscapes = false;
    }
    if (plan.escapeLevels > 0)
        check.repairs |= repairHtmlEscapes;
    check.escapeLevels = plan.escapeLevels;

    // The quote prefix, seen through the escapes; then the count through everything. The pass takes
    // the prefix off, as decoding will, and the evidence is looked for in what is left; where the
    // prefix turns out not to be every line's, it is counted back.
    plan.prefix = quotePrefixOf(lead, plan.escapeLevels);
    plan.stripPrefix = true;
    const Findings f = countThrough(text, where, plan);
    check.found = f.significant + f.prefixCharacters;
    if (!plan.prefix.empty() && f.quotedLines + f.otherQuoteLines > 0) {
        if (f.otherQuoteLines == 0 && f.unquotedLines == 0) {
            check.repairs |= repairQuotePrefix;
            check.quotePrefix = plan.prefix;
            check.found -= f.prefixCharacters;
        } else {
            check.broken |= repairQuotePrefix;  // quoting that stops partway, or changes its form
        }
    }
    if (f.typographic)
        check.repairs |= repairTypographic;
    // The evidence in the body as the repairs leave it.
    check.evidence |= (f.outside ? evidenceOutsideAlphabet : 0U) | (f.quoteLeft ? evidenceQuoteLeft : 0U);
    std::array<unsigned char, 4> group{};
    for (std::size_t i = 0; i < group.size(); ++i)
        group[i] = f.tail[(f.tailCount + i) % 4];
    judgePad(f.tailCount >= 4, group);
    return check;
}

bool decodeBody(Source& raw, const Location& where, const BodyCheck& check, BodyDecoder& decoder,
    const BodyDecoder::Sink& sink)
{
    if (check.repairs == 0)
        return decodeBody(raw, where, decoder, sink);
    TextSource text(raw, where.encoding);
    Plan plan;
    plan.escapeLevels = check.escapeLevels;
    plan.prefix = check.quotePrefix;
    plan.stripPrefix = true;
    Findings unused;
    RepairFilter filter(plan, unused);
    const bool ok = filterBody(text, where, filter,
        [&](const unsigned char* bytes, std::size_t n) { decoder.feed(bytes, n, sink); });
    if (ok)
        decoder.finish(sink);
    return ok;
}

const Failure* damageFailure(const BodyCheck& check) noexcept
{
    if (check.broken != 0)
        return &msg::openMangled;
    // A count made against a saturated length field says nothing of the body: what was written does.
    if ((check.evidence & evidenceLengthBeyond) != 0)
        return &msg::openLengthBeyond;
    if (check.found != check.expected)
        return &msg::openDamaged;
    const std::pair<Evidence, const Failure*> order[] = {{evidenceFields, &msg::openBadFields},
        {evidencePadBytes, &msg::openPadBytes}, {evidenceOutsideAlphabet, &msg::openOutsideAlphabet},
        {evidenceQuoteLeft, &msg::openQuoteLeft}};
    for (const auto& [bit, failure] : order)
        if ((check.evidence & bit) != 0)
            return failure;
    return nullptr;
}

std::string evidenceText(const BodyCheck& check)
{
    const Failure* failure = damageFailure(check);
    if (failure == nullptr || failure == &msg::openMangled || failure == &msg::openDamaged)
        return {};
    std::string text(failure->text);
    const std::pair<std::string_view, std::string> values[] = {{"%1", check.lengthWritten},
        {"%2", std::to_string(check.pad)}};
    for (const auto& [mark, value] : values)
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    return text;
}

}  // namespace qv
