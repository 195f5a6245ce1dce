// Envelopes mangled the way mail programs, web forms, autocorrect and transit do it, at random, and
// opened with the right passphrase. The promise under test: what opens without a question is
// exactly what was sealed. The one exception is damage that keeps the count of significant
// characters (a character replaced, a line lost and one of the same length doubled), which no
// reading of this format can see.
//
//   mangle [--seed S] [--cases N] [--show K]
//
// Each case seals a random plaintext, puts the envelope inside a mail with a second envelope
// after it, then applies in random order a random choice of: quoting (in the styles of real mail
// programs), HTML escaping (once or twice), autocorrect, re-wrapping, white space, and damage
// (lost, added or replaced characters, lost and doubled lines, a body cut short). It opens the
// result through openMessage and through the streaming form, which must agree, and sorts the
// outcome. Every byte of the mail carries the weight it has in the envelope's count (a
// significant character of the body weighs 1, an em dash made of "--" weighs 2, quote marks and
// escapes weigh 0), so the damage done to the count is known exactly.
//
// Exits 1 on a wrong result that opened without a flag where the damage changed the count, or on
// a disagreement between the two forms of opening. --show K prints case K's mail and outcome.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "seal/settings.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/repair.h"
#include "seal/seal.h"

namespace {

const char* const passphrase = "mangled in transit";

enum class Tag : unsigned char { Mail, Begin, Body, End, Second };

// One byte of the mail. A unit is a run of cells that stands for one thing of the text before the
// manglings (an escaped "&amp;", a curly quote's three bytes): it starts at a cell with start set.
struct Cell {
    char byte = 0;
    int weight = 0;    // what the unit this cell starts adds to the envelope's count
    Tag tag = Tag::Mail;
    bool start = true;
    bool mark = false;  // put in by a mangling: a quote prefix, a header
};
using Text = std::vector<Cell>;

Text cells(std::string_view s, Tag tag, bool mark = false)
{
    Text t;
    for (const char c : s)
        t.push_back({c, 0, tag, true, mark});
    return t;
}

std::string bytesOf(const Text& t)
{
    std::string s;
    s.reserve(t.size());
    for (const Cell& c : t)
        s += c.byte;
    return s;
}

bool significant(char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; }

struct Case {
    std::string plain;
    std::string mail;
    std::vector<std::string> steps;
    int countChange = 0;     // what the damage did to the count
    bool damaged = false;    // some damage was done
};

class Mangler {
public:
    explicit Mangler(std::uint64_t seed) : rng_(seed) {}

    Case make()
    {
        Case c;
        c.plain = plaintext();
        const std::string e = seal(c.plain);
        std::string other = plaintext();
        const std::string second = seal(other);
        Text t = cells(pick({"Hi Alice,\r\n\r\nthe note, as promised:\r\n\r\n", "see below: ", "",
                               "From: Bob <bob@example.org>\r\nSubject: notes\r\n\r\n-- sealed --\r\n"}),
            Tag::Mail);
        // The envelope: begin tag's line, body (weights 1 on significant characters), end tag.
        const std::size_t bodyFrom = e.find("\r\n");
        const std::size_t endAt = e.find(std::string(qv::endTag));
        append(t, cells(e.substr(0, bodyFrom), Tag::Begin));
        for (std::size_t i = bodyFrom; i < endAt; ++i)
            t.push_back({e[i], significant(e[i]) ? 1 : 0, Tag::Body, true, false});
        append(t, cells(e.substr(endAt), Tag::End));
        append(t, cells("\r\n\r\nAnd the other one:\r\n", Tag::Mail));
        append(t, cells(second, Tag::Second));
        append(t, cells("\r\n\r\n-- \r\nBob\r\n", Tag::Mail));

        // The manglings and the damage, in random order.
        std::vector<int> steps;
        for (int kind = 0; kind < 6; ++kind)
            if (chance(kind == 0 ? 0.5 : 0.35))
                steps.push_back(kind);
        if (chance(0.15))
            steps.push_back(0);  // quoted again
        if (chance(0.1))
            steps.push_back(1);  // escaped again
        const int damages = chance(0.5) ? 0 : 1 + static_cast<int>(rng_() % 2);
        for (int i = 0; i < damages; ++i)
            steps.push_back(6);
        std::shuffle(steps.begin(), steps.end(), rng_);
        for (const int step : steps) {
            switch (step) {
            case 0: quote(t, c); break;
            case 1: escape(t, c); break;
            case 2: autocorrect(t, c); break;
            case 3: rewrap(t, c); break;
            case 4: whiteSpace(t, c); break;
            case 5: lineEnds(t, c); break;
            default: damage(t, c); break;
            }
        }
        c.mail = bytesOf(t);
        return c;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
    template <std::size_t N>
    std::string pick(const char* const (&options)[N])
    {
        return options[below(N)];
    }
    static void append(Text& t, const Text& more) { t.insert(t.end(), more.begin(), more.end()); }

    std::string plaintext()
    {
        static const char* const words[] = {"meet", "at", "the", "old", "mill", "noon", "don't", "say", "a", "word",
            "--", "\"quoted\"", "it's", "...", "&", "<b>", "x > y", "caf\xC3\xA9", "line\nbreak", "1,000"};
        std::string p;
        if (chance(0.3)) {  // bytes
            p.resize(1 + below(chance(0.2) ? 3000 : 400));
            for (char& ch : p)
                ch = static_cast<char>(rng_());
            return p;
        }
        const std::size_t n = 1 + below(chance(0.2) ? 400 : 40);
        for (std::size_t i = 0; i < n; ++i)
            p += std::string(i == 0 ? "" : " ") + words[below(std::size(words))];
        return p;
    }

    // The envelope of plain, sealed as text (plain then gains the zero byte sealed with it) or as bytes.
    std::string seal(std::string& plain)
    {
        std::string copy = plain;
        copy.push_back('\0');
        std::int32_t size = 0;
        const bool text = plain.find('\0') == std::string::npos && chance(0.5);
        const qv::Buffer b = qv::sealMessage(copy.data(), passphrase, &size, text ? 0 : static_cast<std::int32_t>(plain.size()));
        if (text)
            plain.push_back('\0');
        return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
    }

    // Line starts: index 0 and every cell after a line feed.
    static std::vector<std::size_t> lineStarts(const Text& t)
    {
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i].byte == '\n' && i + 1 < t.size())
                starts.push_back(i + 1);
        return starts;
    }

    // A reply: every line of the mail gets the prefix, in one of the styles mail programs write.
    void quote(Text& t, Case& c)
    {
        static const char* const prefixes[] = {"> ", ">> ", ">>> ", ">", ">>", ">>>", "> > ", "| "};
        const std::size_t style = below(std::size(prefixes) + 3);
        std::string prefix = style < std::size(prefixes) ? prefixes[style] : "> ";
        std::string header;
        bool trimBlank = style == 6 || (style >= std::size(prefixes) && style != std::size(prefixes));
        bool flowed = false;
        if (style == std::size(prefixes)) {
            header = "\r\n-----Original Message-----\r\nFrom: Bob\r\nSent: Thursday\r\nSubject: notes\r\n\r\n";
            c.steps.push_back("quoted, Outlook");
        } else if (style == std::size(prefixes) + 1) {
            header = "On Thu, Dec 17, 2026 at 11:46 AM Bob <bob@example.org> wrote:\r\n";
            c.steps.push_back("quoted, Gmail");
        } else if (style == std::size(prefixes) + 2) {
            flowed = true;
            c.steps.push_back("quoted, format=flowed");
        } else {
            c.steps.push_back("quoted '" + prefix + "'" + (trimBlank ? ", blank lines trimmed" : ""));
        }
        std::string trimmed = prefix;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        Text out = cells(header, Tag::Mail, true);
        const std::vector<std::size_t> starts = lineStarts(t);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t from = starts[k];
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : t.size();
            const bool blankLine = t[from].byte == '\r' || t[from].byte == '\n';
            const bool bare = (trimBlank && blankLine) || (flowed && (blankLine || t[from].byte == '>'));
            append(out, cells(bare ? trimmed : prefix, t[from].tag, true));
            out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(to));
        }
        t = std::move(out);
    }

    // Replaces each cell by what the function gives for its byte, the unit staying one unit.
    template <typename Edit>
    static Text perCell(const Text& t, Edit&& edit)
    {
        Text out;
        out.reserve(t.size() * 2);
        for (const Cell& c : t) {
            const std::string r = edit(c);
            for (std::size_t i = 0; i < r.size(); ++i)
                out.push_back({r[i], i == 0 ? c.weight : 0, c.tag, i == 0 && c.start, c.mark});
        }
        return out;
    }

    // HTML escaping, as a web mail's source or a form writes it.
    void escape(Text& t, Case& c)
    {
        const bool numericQuotes = chance(0.5);
        const bool typographic = chance(0.5);
        const bool nbsp = chance(0.3);
        c.steps.push_back(std::string("HTML-escaped") + (numericQuotes ? ", &#39; &#34;" : ", &#39; &quot;") +
                          (typographic ? ", typographic as entities" : "") + (nbsp ? ", &nbsp; after marks" : ""));
        Text out;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const Cell& cell = t[i];
            std::string r(1, cell.byte);
            switch (cell.byte) {
            case '&': r = "&amp;"; break;
            case '<': r = "&lt;"; break;
            case '>': r = "&gt;"; break;
            case '"': r = numericQuotes ? "&#34;" : "&quot;"; break;
            case '\'': r = "&#39;"; break;
            case ' ': r = nbsp && cell.mark ? "&nbsp;" : " "; break;
            default: break;
            }
            // A typographic character, three bytes, as one entity.
            if (typographic && cell.byte == '\xE2' && i + 2 < t.size() && t[i + 1].byte == '\x80') {
                const unsigned char k = static_cast<unsigned char>(t[i + 2].byte);
                const char* name = k == 0x94 ? "&mdash;" : k == 0x93 ? "&ndash;" : k == 0xA6 ? "&hellip;"
                                 : k == 0x9C ? "&ldquo;" : k == 0x9D ? "&#8221;" : k == 0x98 ? "&lsquo;" : "&#x2019;";
                r = name;
                for (std::size_t j = 0; j < r.size(); ++j)
                    out.push_back({r[j], j == 0 ? cell.weight : 0, cell.tag, j == 0 && cell.start, cell.mark});
                i += 2;
                continue;
            }
            for (std::size_t j = 0; j < r.size(); ++j)
                out.push_back({r[j], j == 0 ? cell.weight : 0, cell.tag, j == 0 && cell.start, cell.mark});
        }
        t = std::move(out);
    }

    // What a word processor does while the text is pasted into it: "--" to an em dash, "..." to an
    // ellipsis, " - " to an en dash, straight quotes to curly ones.
    void autocorrect(Text& t, Case& c)
    {
        c.steps.push_back("autocorrected");
        Text out;
        const auto single = [&](std::size_t i) { return i < t.size() && t[i].start && (i + 1 == t.size() || t[i + 1].start); };
        const auto put = [&](const char* utf8, int weight, const Cell& like) {
            for (int j = 0; j < 3; ++j)
                out.push_back({utf8[j], j == 0 ? weight : 0, like.tag, j == 0, like.mark});
        };
        for (std::size_t i = 0; i < t.size(); ++i) {
            const Cell& cell = t[i];
            if (single(i) && single(i + 1) && cell.byte == '-' && t[i + 1].byte == '-' && t[i + 1].tag == cell.tag) {
                put("\xE2\x80\x94", cell.weight + t[i + 1].weight, cell);
                ++i;
            } else if (single(i) && single(i + 1) && single(i + 2) && cell.byte == '.' && t[i + 1].byte == '.'
                       && t[i + 2].byte == '.' && t[i + 2].tag == cell.tag) {
                put("\xE2\x80\xA6", cell.weight + t[i + 1].weight + t[i + 2].weight, cell);
                i += 2;
            } else if (single(i) && cell.byte == '-' && i > 0 && t[i - 1].byte == ' ' && i + 1 < t.size() && t[i + 1].byte == ' ') {
                put("\xE2\x80\x93", cell.weight, cell);
            } else if (single(i) && (cell.byte == '"' || cell.byte == '\'')) {
                const bool opening = out.empty() || out.back().byte == ' ' || out.back().byte == '\n';
                const bool dbl = cell.byte == '"';
                put(dbl ? (opening ? "\xE2\x80\x9C" : "\xE2\x80\x9D") : (opening ? "\xE2\x80\x98" : "\xE2\x80\x99"),
                    cell.weight, cell);
            } else {
                out.push_back(cell);
            }
        }
        t = std::move(out);
    }

    // Lines longer than the width are broken before a unit; the new line gets the old line's quote
    // prefix again when the mail program is careful to.
    void rewrap(Text& t, Case& c)
    {
        const std::size_t width = 60 + below(20);
        const bool requote = chance(0.5);
        c.steps.push_back("re-wrapped at " + std::to_string(width) + (requote ? ", quote prefix repeated" : ""));
        Text out;
        const std::vector<std::size_t> starts = lineStarts(t);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t from = starts[k];
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : t.size();
            Text lead;
            for (std::size_t i = from; i < to && t[i].mark && (t[i].byte == '>' || t[i].byte == ' ' || t[i].byte == '|'); ++i)
                lead.push_back({t[i].byte, 0, t[i].tag, true, true});
            std::size_t column = 0;
            for (std::size_t i = from; i < to; ++i) {
                const bool endOfLine = t[i].byte == '\r' || t[i].byte == '\n';
                if (column >= width && t[i].start && !endOfLine && t[i].tag != Tag::Begin && t[i].tag != Tag::End) {
                    append(out, cells("\r\n", t[i].tag, true));
                    column = 0;
                    if (requote) {
                        append(out, lead);
                        column = lead.size();
                    }
                }
                out.push_back(t[i]);
                ++column;
            }
        }
        t = std::move(out);
    }

    // Blanks where a mail program or an editor adds them: trailing blanks, tabs and no-break
    // spaces between characters of the body, indented lines.
    void whiteSpace(Text& t, Case& c)
    {
        const std::size_t kind = below(3);
        static const char* const names[] = {"trailing blanks", "tabs and no-break spaces in the body", "indented lines"};
        c.steps.push_back(names[kind]);
        Text out;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const Cell& cell = t[i];
            const bool lineStart = i == 0 || t[i - 1].byte == '\n';
            if (kind == 0 && cell.byte == '\r' && chance(0.3))
                append(out, cells(chance(0.5) ? "  " : "\t", cell.tag, true));
            if (kind == 1 && cell.tag == Tag::Body && cell.start && !cell.mark && i > 0 && !t[i - 1].mark && chance(0.03))
                append(out, cells(chance(0.5) ? "\t" : "\xC2\xA0", cell.tag, true));
            if (kind == 2 && lineStart && chance(0.5))
                append(out, cells(chance(0.5) ? "    " : "\t", cell.tag, true));
            out.push_back(cell);
        }
        t = std::move(out);
    }

    void lineEnds(Text& t, Case& c)
    {
        c.steps.push_back("CR LF to LF");
        std::erase_if(t, [](const Cell& cell) { return cell.byte == '\r'; });
    }

    // Damage in transit, inside the body; its effect on the count is kept.
    void damage(Text& t, Case& c)
    {
        c.damaged = true;
        std::vector<std::size_t> units;  // body units that weigh
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i].tag == Tag::Body && t[i].start && t[i].weight > 0)
                units.push_back(i);
        if (units.empty())
            return;
        const auto unitEnd = [&](std::size_t i) {
            std::size_t j = i + 1;
            while (j < t.size() && !t[j].start)
                ++j;
            return j;
        };
        const std::size_t kind = below(6);
        const std::size_t at = units[below(units.size())];
        switch (kind) {
        case 0: {  // a character lost
            c.steps.push_back("a character lost");
            c.countChange -= t[at].weight;
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(at), t.begin() + static_cast<std::ptrdiff_t>(unitEnd(at)));
            break;
        }
        case 1: {  // a character added, before a character of the body
            c.steps.push_back("a character added");
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), Cell{static_cast<char>(33 + below(64)), 1, Tag::Body, true, false});
            ++c.countChange;
            break;
        }
        case 2: {  // a character replaced by another: the count stays
            c.steps.push_back("a character replaced");
            if (unitEnd(at) == at + 1) {
                char other = t[at].byte;
                while (other == t[at].byte)
                    other = static_cast<char>(33 + below(64));
                t[at].byte = other;
            }
            break;
        }
        case 3:
        case 4: {  // a body line lost, or doubled
            std::size_t from = at;
            while (from > 0 && t[from - 1].byte != '\n')
                --from;
            std::size_t to = at;
            while (to < t.size() && t[to].byte != '\n')
                ++to;
            if (to == t.size())
                break;
            ++to;
            int weight = 0;
            for (std::size_t i = from; i < to; ++i) {
                if (t[i].tag != Tag::Body)
                    return;  // the begin tag's line or the end tag's: not a body line
                weight += t[i].weight;
            }
            const Text line(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(to));
            if (kind == 3) {
                c.steps.push_back("a body line lost");
                t.erase(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(to));
                c.countChange -= weight;
            } else {
                c.steps.push_back("a body line doubled");
                t.insert(t.begin() + static_cast<std::ptrdiff_t>(to), line.begin(), line.end());
                c.countChange += weight;
            }
            break;
        }
        default: {  // the body cut short: from a character to the body's last line end
            std::size_t last = t.size();
            for (std::size_t i = 0; i < t.size(); ++i)
                if (t[i].tag == Tag::Body && t[i].byte == '\n')
                    last = i;
            if (last == t.size())
                break;
            if (last > 0 && t[last - 1].byte == '\r')
                --last;
            if (last <= at)
                break;
            c.steps.push_back("the body cut short");
            for (std::size_t i = at; i < last; ++i)
                c.countChange -= t[i].weight;
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(at), t.begin() + static_cast<std::ptrdiff_t>(last));
            break;
        }
        }
    }

    std::mt19937_64 rng_;
};

std::string visible(const std::string& s)
{
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            out += ch;
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

struct Tally {
    long cases = 0, exact = 0, repaired = 0, flagged = 0, flaggedUndamaged = 0, refused = 0;
    long wrongCountKept = 0, wrongSilent = 0, disagreements = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 14;
    long cases = 3000;
    long show = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--cases") == 0)
            cases = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--show") == 0)
            show = std::strtol(argv[i + 1], nullptr, 10);
    }
    qv::Settings.decryptionDestination = qv::Destination::File;
    Tally t;
    for (long k = show >= 0 ? show : 0; k < (show >= 0 ? show + 1 : cases); ++k) {
        Mangler m(seed * 1000003ULL + static_cast<std::uint64_t>(k));
        const Case c = m.make();
        ++t.cases;
        std::string copy = c.mail;
        qv::OpenReport report;
        std::int32_t length = -1;
        const qv::Buffer b = qv::openMessage(copy.data(), passphrase, &length, report);
        std::string outcome;
        if (!b) {
            ++t.refused;
            outcome = "refused";
        } else {
            const std::string opened(b.chars(), static_cast<std::size_t>(length));
            // The streaming form must come to the same verdict and the same bytes.
            qv::MemorySource source({reinterpret_cast<const unsigned char*>(c.mail.data()), c.mail.size()});
            const qv::Location where = qv::locateEnvelope(source);
            const qv::BodyCheck check = qv::checkBody(source, where);
            std::string streamed;
            qv::CfbCipher cipher({reinterpret_cast<const unsigned char*>(passphrase), std::strlen(passphrase)},
                qv::CfbCipher::Direction::Open);
            qv::BodyDecoder decoder(where.n, where.pad);
            qv::decodeBody(source, where, check, decoder, [&](unsigned char* p, std::size_t n) {
                cipher.apply(p, p, n);
                streamed.append(reinterpret_cast<const char*>(p), n);
            });
            if (streamed != opened || check.exact() != report.body.exact() || check.repairs != report.body.repairs
                || check.found != report.body.found) {
                ++t.disagreements;
                outcome = "the streaming form disagrees";
            } else if (!report.body.exact()) {
                ++t.flagged;
                t.flaggedUndamaged += c.damaged ? 0 : 1;
                outcome = "flagged (" + std::to_string(report.body.found) + " of " + std::to_string(report.body.expected) + ")";
            } else if (opened == c.plain) {
                ++t.exact;
                t.repaired += report.body.repaired() ? 1 : 0;
                outcome = "exact" + (report.body.repaired() ? " (repaired: " + qv::describeRepairs(report.body.repairs) + ")" : "");
            } else if (c.countChange == 0) {
                ++t.wrongCountKept;
                outcome = "wrong, no flag: damage that keeps the count";
            } else {
                ++t.wrongSilent;
                outcome = "WRONG WITHOUT A FLAG, count changed by " + std::to_string(c.countChange);
            }
        }
        const bool bad = outcome.starts_with("WRONG") || outcome.starts_with("the streaming");
        if (show >= 0 || (bad && t.wrongSilent + t.disagreements <= 5)) {
            std::printf("case %ld: %s\n", k, outcome.c_str());
            for (const std::string& s : c.steps)
                std::printf("  - %s\n", s.c_str());
            if (show >= 0)
                std::printf("%s\n", visible(c.mail).c_str());
        }
    }
    std::printf("mangle: seed %llu, %ld cases: %ld opened exactly (%ld of them repaired), %ld flagged "
                "(%ld of them with no damage), %ld refused; wrong without a flag: %ld with damage that keeps "
                "the count, %ld with damage that changed it; %ld disagreements between the two forms\n",
        static_cast<unsigned long long>(seed), t.cases, t.exact, t.repaired, t.flagged, t.flaggedUndamaged, t.refused,
        t.wrongCountKept, t.wrongSilent, t.disagreements);
    return t.wrongSilent == 0 && t.disagreements == 0 ? 0 : 1;
}
