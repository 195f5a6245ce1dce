#include "repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

constexpr std::size_t chunkBytes = 48 * 1024;
// What the filter may hold back and release later: a quote prefix being matched, an escape and a
// UTF-8 sequence being read.
constexpr std::size_t maxHeld = maxQuotePrefix + 16;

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

constexpr bool quoteMark(unsigned char c) noexcept { return c == '>' || c == '|'; }
constexpr bool blank(unsigned char c) noexcept { return c == ' ' || c == '\t'; }

struct Escape {
    std::string_view text;
    unsigned char character;
};
constexpr std::array<Escape, 6> escapes{{
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#34;", '"'}}};

// The body's bytes as they were before the chosen manglings, one byte at a time through three
// stages: quote prefix, then escapes, then typographic characters. Each stage holds back the few
// bytes it cannot decide yet; nothing grows with the body.
class RepairFilter {
public:
    RepairFilter(Repairs repairs, std::string_view prefix) : repairs_(repairs), prefix_(prefix)
    {
        watch_ = static_cast<unsigned char>(((repairs & repairQuotePrefix) != 0 ? lineEnd : 0)
            | ((repairs & repairHtmlEscapes) != 0 ? ampersand : 0) | ((repairs & repairTypographic) != 0 ? utf8Lead : 0));
        trimmed_ = prefix_.size();
        while (trimmed_ > 0 && blank(static_cast<unsigned char>(prefix_[trimmed_ - 1])))
            --trimmed_;
    }

    // Filters n bytes into out, which has room for n + maxHeld; returns the bytes written.
    std::size_t feed(const unsigned char* in, std::size_t n, unsigned char* out)
    {
        out_ = out;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = in[i];
            // The common case: no stage is in the middle of anything, and the byte starts nothing.
            if ((classes[c] & watch_) == 0 && line_ != Line::Start && escapeHeld_ == 0 && typoHeld_ == 0)
                *out_++ = c;
            else
                quote(c);
        }
        return static_cast<std::size_t>(out_ - out);
    }

    // The body has ended: what is held back goes out as it is, except the quote prefix before the
    // end tag, which is dropped.
    std::size_t finish(unsigned char* out)
    {
        out_ = out;
        if (matched_ > 0)
            changed_ |= repairQuotePrefix;
        matched_ = 0;
        const std::size_t held = escapeHeld_;
        escapeHeld_ = 0;
        for (std::size_t i = 0; i < held; ++i)
            typographic(escape_[i]);
        for (std::size_t i = 0; i < typoHeld_; ++i)
            *out_++ = typo_[i];
        typoHeld_ = 0;
        return static_cast<std::size_t>(out_ - out);
    }

    // A line did not start with the quote prefix: quoting is not what happened to this body.
    bool quoteBroken() const noexcept { return quoteBroken_; }
    // The repairs that changed at least one byte.
    Repairs changed() const noexcept { return changed_; }

private:
    enum class Line { First, Start, Rest };

    void quote(unsigned char c)
    {
        if ((repairs_ & repairQuotePrefix) == 0)
            return escape(c);
        if (line_ == Line::Start) {
            if (matched_ < prefix_.size() && c == static_cast<unsigned char>(prefix_[matched_])) {
                if (++matched_ == prefix_.size()) {
                    changed_ |= repairQuotePrefix;
                    matched_ = 0;
                    line_ = Line::Rest;
                }
                return;
            }
            if (matched_ >= trimmed_ && (c == '\r' || c == '\n')) {
                // An empty quoted line, whose prefix lost its trailing blank on the way.
                if (matched_ > 0)
                    changed_ |= repairQuotePrefix;
            } else {
                quoteBroken_ = true;
                for (std::size_t i = 0; i < matched_; ++i)
                    escape(static_cast<unsigned char>(prefix_[i]));
            }
            matched_ = 0;
            line_ = Line::Rest;
        }
        escape(c);
        if (c == '\n')
            line_ = Line::Start;
    }

    void escape(unsigned char c)
    {
        if ((repairs_ & repairHtmlEscapes) == 0)
            return typographic(c);
        if (escapeHeld_ == 0) {
            if (c == '&')
                escape_[escapeHeld_++] = c;
            else
                typographic(c);
            return;
        }
        escape_[escapeHeld_++] = c;
        const std::string_view held(reinterpret_cast<const char*>(escape_.data()), escapeHeld_);
        bool partial = false;
        for (const Escape& e : escapes) {
            if (e.text == held) {
                escapeHeld_ = 0;
                changed_ |= repairHtmlEscapes;
                return typographic(e.character);
            }
            partial = partial || e.text.starts_with(held);
        }
        if (partial)
            return;
        // Not an escape: the ampersand stands for itself, and what followed it is read again,
        // since it may start an escape of its own.
        std::array<unsigned char, 8> rest{};
        const std::size_t n = escapeHeld_ - 1;
        std::copy_n(escape_.begin() + 1, n, rest.begin());
        escapeHeld_ = 0;
        typographic('&');
        for (std::size_t i = 0; i < n; ++i)
            escape(rest[i]);
    }

    void typographic(unsigned char c)
    {
        if ((repairs_ & repairTypographic) == 0) {
            *out_++ = c;
            return;
        }
        // U+2013 to U+201F and U+2026 are E2 80 xx in UTF-8.
        if (typoHeld_ == 0) {
            if (c == 0xE2)
                typo_[typoHeld_++] = c;
            else
                *out_++ = c;
            return;
        }
        if (typoHeld_ == 1) {
            if (c == 0x80) {
                typo_[typoHeld_++] = c;
                return;
            }
            *out_++ = 0xE2;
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
            *out_++ = 0xE2;
            *out_++ = 0x80;
            return typographic(c);
        }
        changed_ |= repairTypographic;
        for (const char a : ascii)
            *out_++ = static_cast<unsigned char>(a);
    }

    Repairs repairs_;
    unsigned char watch_ = 0;  // the byte classes that start something for the repairs chosen
    std::string_view prefix_;
    std::size_t trimmed_ = 0;  // the prefix without its trailing blanks
    Repairs changed_ = 0;
    bool quoteBroken_ = false;
    Line line_ = Line::First;  // the rest of the begin tag's line has no prefix of its own
    std::size_t matched_ = 0;
    std::array<unsigned char, 8> escape_{};
    std::size_t escapeHeld_ = 0;
    std::array<unsigned char, 2> typo_{};
    std::size_t typoHeld_ = 0;
    unsigned char* out_ = nullptr;
};

// The run of quote marks and blanks that starts the begin tag's line, when it holds a quote mark.
std::string quotePrefixOf(Source& text, std::uint64_t beginAt)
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
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(beginAt - lineStart, maxQuotePrefix + 1));
    const std::size_t got = text.readAt(lineStart, buf.data(), want);
    std::size_t n = 0;
    bool quoted = false;
    for (; n < got && (quoteMark(buf[n]) || blank(buf[n])); ++n)
        quoted = quoted || quoteMark(buf[n]);
    if (!quoted || n > maxQuotePrefix)
        return {};
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

// Runs the body, from the end of the begin tag's fields to the end tag, through a filter with the
// given repairs; each filtered chunk goes to use(bytes, n). False when the source gave fewer bytes
// than the location promised.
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

struct Count {
    std::uint64_t significant = 0;
    bool quoteBroken = false;
    Repairs changed = 0;
    unsigned char seen = 0;  // the byte classes met in the body
};

Count countThrough(Source& text, const Location& where, Repairs repairs, std::string_view prefix)
{
    RepairFilter filter(repairs, prefix);
    Count count;
    filterBody(text, where, filter, [&](const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = classes[bytes[i]];
            count.significant += c & significantByte;
            count.seen |= c;
        }
    });
    count.quoteBroken = filter.quoteBroken();
    count.changed = filter.changed();
    return count;
}

// The count of the body as it stands, eight bytes at a time: every opening pays for this pass, so
// it runs at memory speed rather than through the filter. A byte counts when it lies in 0x21 to
// 0x7F: adding 0x5F to its low seven bits sets its top bit exactly when they are 0x21 or more, no
// sum reaches the next byte, and the byte's own top bit must be clear.
std::uint64_t countAsItStands(Source& text, const Location& where)
{
    Buffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, where.bodyEnd - where.fieldsEnd)));
    std::uint64_t total = 0;
    for (std::uint64_t pos = where.fieldsEnd; pos < where.bodyEnd;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), where.bodyEnd - pos));
        const std::size_t got = text.readAt(pos, chunk.data(), want);
        if (got == 0)
            break;
        const unsigned char* p = chunk.data();
        std::size_t i = 0;
        for (; i + 8 <= got; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t hit = ((w & 0x7F7F7F7F7F7F7F7FULL) + 0x5F5F5F5F5F5F5F5FULL) & ~w & 0x8080808080808080ULL;
            total += ((hit >> 7) * 0x0101010101010101ULL) >> 56;  // the eight 0-or-1 bytes summed
        }
        for (; i < got; ++i)
            total += classes[p[i]] & significantByte;
        pos += got;
    }
    return total;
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

BodyCheck checkBody(Source& text, const Location& where)
{
    BodyCheck check;
    check.expected = BodyDecoder::expectedCharacters(where.n);
    check.found = countAsItStands(text, where);
    if (check.found == check.expected)
        return check;

    // Which marks the body holds, so that repairs with nothing to undo cost no pass.
    const Count raw = countThrough(text, where, 0, {});
    const std::string prefix = (raw.seen & lineEnd) != 0 ? quotePrefixOf(text, where.beginAt) : std::string();
    Repairs tried = 0;
    for (const Repair next : {repairQuotePrefix, repairHtmlEscapes, repairTypographic}) {
        // A repair whose mark the body does not hold would change nothing: no pass for it.
        if ((next == repairQuotePrefix && prefix.empty()) || (next == repairHtmlEscapes && (raw.seen & ampersand) == 0)
            || (next == repairTypographic && (raw.seen & utf8Lead) == 0))
            continue;
        const Count count = countThrough(text, where, tried | next, prefix);
        if (next == repairQuotePrefix && count.quoteBroken)
            continue;  // not every line is quoted: leave the prefixes alone
        tried |= next;
        if ((count.changed & next) == 0)
            continue;  // nothing of this kind in the body: the count is the one before
        if (count.significant == check.expected) {
            check.repairs = count.changed;
            if ((check.repairs & repairQuotePrefix) != 0)
                check.quotePrefix = prefix;
            return check;
        }
    }
    return check;
}

bool decodeBody(Source& text, const Location& where, const BodyCheck& check, BodyDecoder& decoder,
    const BodyDecoder::Sink& sink)
{
    if (check.repairs == 0)
        return decodeBody(text, where, decoder, sink);
    RepairFilter filter(check.repairs, check.quotePrefix);
    const bool ok = filterBody(text, where, filter,
        [&](const unsigned char* bytes, std::size_t n) { decoder.feed(bytes, n, sink); });
    if (ok)
        decoder.finish(sink);
    return ok;
}

}  // namespace qv
