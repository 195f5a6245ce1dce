// Envelopes changed on their way: which manglings are undone, which are not, and the check that
// tells a plaintext from what a wrong passphrase gives.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "seal/settings.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/plaintext.h"
#include "seal/repair.h"
#include "seal/seal.h"

using namespace qv;

namespace {

const char* const key = "reply with care";

std::string sealBytes(const std::string& bytes)
{
    std::string copy = bytes;
    std::int32_t size = 0;
    Buffer b = sealMessage(copy.data(), key, &size, static_cast<std::int32_t>(bytes.size()));
    return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
}

// The plaintext whose envelope body is exactly the given armour (whole groups, no ampersand
// spaces): the armour decoded to cipher bytes, deciphered under the key.
std::string plainForArmour(const std::string& armour)
{
    std::string cipher;
    for (std::size_t i = 0; i + 4 <= armour.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 6) | static_cast<unsigned>(armour[i + k] - 33);
        cipher += static_cast<char>(v >> 16);
        cipher += static_cast<char>(v >> 8);
        cipher += static_cast<char>(v);
    }
    std::string plain(cipher.size(), '\0');
    CfbCipher c({reinterpret_cast<const unsigned char*>(key), std::strlen(key)}, CfbCipher::Direction::Open);
    c.apply(reinterpret_cast<const unsigned char*>(cipher.data()), reinterpret_cast<unsigned char*>(plain.data()),
        cipher.size());
    return plain;
}

// A plaintext of random bytes followed by bytes whose armour holds every character that mail
// programs and autocorrect touch: quotes, hyphens, periods, ampersands, '<' and '>'.
std::string touchyPlaintext(std::size_t randomBytes)
{
    std::mt19937 rng(8);
    std::string plain(randomBytes - randomBytes % 3, '\0');
    for (char& c : plain)
        c = static_cast<char>(rng());
    // Enciphering is a stream: the random part's cipher bytes do not depend on what follows, but
    // what follows does depend on them. The touchy groups go first, so their armour is known.
    return plainForArmour("'\"--...-'Q\"<>&&&--'!") + plain;
}

template <std::size_t N>
std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A reply quoting the text: every line gets the prefix; an empty line gets it without its
// trailing blanks when mailTrims says so, as many mail programs write it.
std::string quote(const std::string& text, const std::string& prefix, bool mailTrims = false)
{
    std::string trimmed = prefix;
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.pop_back();
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += (line.empty() && mailTrims ? trimmed : prefix) + line;
        if (end == std::string::npos)
            return out;
        out += "\r\n";
        start = end + 2;
    }
}

std::string htmlEscaped(const std::string& text, const char* quoteEscape = "&quot;")
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += quoteEscape; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// What a word processor's autocorrect does to the body: "--" to an em dash, "..." to an
// ellipsis, straight quotes to curly ones (opening after a blank or a line start, else closing).
std::string autocorrected(const std::string& envelope)
{
    const std::size_t bodyStart = envelope.find("\r\n") + 2;
    std::string body = envelope.substr(bodyStart);
    body = replaceAll(body, "--", "\xE2\x80\x94");
    body = replaceAll(body, "...", "\xE2\x80\xA6");
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const bool opening = i == 0 || body[i - 1] == ' ' || body[i - 1] == '\n';
        if (body[i] == '"')
            out += opening ? "\xE2\x80\x9C" : "\xE2\x80\x9D";
        else if (body[i] == '\'')
            out += opening ? "\xE2\x80\x98" : "\xE2\x80\x99";
        else
            out += body[i];
    }
    return envelope.substr(0, bodyStart) + out;
}

struct Opened {
    std::string plain;
    OpenReport report;
};

std::optional<Opened> openExact(std::string text, const char* pass = key)
{
    Settings.decryptionDestination = Destination::File;
    Opened o;
    std::int32_t size = 0;
    Buffer b = openMessage(text.data(), pass, &size, o.report);
    if (!b)
        return std::nullopt;
    o.plain.assign(b.chars(), static_cast<std::size_t>(size));
    return o;
}

// checkBody, then decodeBody through the repairs it chose, as a streaming front end opens.
struct Streamed {
    BodyCheck check;
    std::string plain;
};
Streamed openStreaming(const std::string& text)
{
    MemorySource source({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    const Location where = locateEnvelope(source);
    EXPECT_EQ(where.error, OpenError::None);
    Streamed s{checkBody(source, where), {}};
    CfbCipher cipher({reinterpret_cast<const unsigned char*>(key), std::strlen(key)}, CfbCipher::Direction::Open);
    BodyDecoder decoder(where.n, where.pad);
    EXPECT_TRUE(decodeBody(source, where, s.check, decoder, [&](unsigned char* b, std::size_t n) {
        cipher.apply(b, b, n);
        s.plain.append(reinterpret_cast<const char*>(b), n);
    }));
    if (s.check.exact())
        EXPECT_EQ(decoder.significantCharacters(), s.check.expected);
    return s;
}

class Mangled : public ::testing::Test {
protected:
    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }
};

}  // namespace

// A plaintext whose armour has lines that start with '>', so that the format=flowed way of
// quoting them shows: three full lines and a short one, each starting with '>'.
std::string quotablePlaintext()
{
    std::mt19937 rng(14);
    std::string armour;
    for (const std::size_t length : {76, 76, 76, 40}) {
        armour += '>';
        for (std::size_t i = 1; i < length; ++i)
            armour += static_cast<char>(33 + rng() % 64);
    }
    return plainForArmour(armour);
}

// A reply as real mail programs write one: a line of their own, then every line of the original
// with the prefix, blank lines with or without its trailing blank; format=flowed writes the prefix
// without its blank before a line that starts with '>'.
enum class Style { Plain, TrimBlank, Flowed };
std::string reply(const std::string& header, const std::string& text, const std::string& prefix, Style style)
{
    std::string trimmed = prefix;
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.pop_back();
    std::string out = header;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool bare = (line.empty() && style != Style::Plain) || (style == Style::Flowed && line.starts_with('>'));
        out += (bare ? trimmed : prefix) + line;
        if (end == std::string::npos)
            return out;
        out += "\r\n";
        start = end + 2;
    }
}

TEST_F(Mangled, QuotingStylesOpenToTheExactPlaintext)
{
    const std::string plain = quotablePlaintext();
    const std::string e = sealBytes(plain);
    ASSERT_NE(e.find("\r\n>"), std::string::npos);
    const std::string text = "Here it is:\r\n\r\n" + e + "\r\n\r\nBob\r\n";
    const std::string outlook = "\r\n-----Original Message-----\r\nFrom: Bob\r\nSent: Thursday, December 17, 2026 11:46"
                                "\r\nTo: Alice\r\nSubject: the key\r\n\r\n";
    const std::string gmail = "On Thu, Dec 17, 2026 at 11:46 AM Bob <bob@example.org> wrote:\r\n";
    struct Row {
        const char* style;
        std::string header;
        std::string prefix;
        Style how;
    };
    const Row rows[] = {
        {"'> ', depth 1", "", "> ", Style::Plain},
        {"'> ', depth 2 ('>> ')", "", ">> ", Style::Plain},
        {"'> ', depth 3 ('>>> ')", "", ">>> ", Style::Plain},
        {"'>', depth 1", "", ">", Style::Plain},
        {"'>', depth 2", "", ">>", Style::Plain},
        {"'>', depth 3", "", ">>>", Style::Plain},
        {"'> > '", "", "> > ", Style::TrimBlank},
        {"'> > > '", "", "> > > ", Style::TrimBlank},
        {"Outlook: header block, every line '> '", outlook, "> ", Style::Plain},
        {"Gmail: attribution line, '> ', blank lines '>'", gmail, "> ", Style::TrimBlank},
        {"Gmail, quoted again", gmail + "> ", "> > ", Style::TrimBlank},
        {"format=flowed, depth 1", "", "> ", Style::Flowed},
        {"format=flowed, depth 2", "", ">> ", Style::Flowed},
        {"a bar", "", "| ", Style::Plain},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style);
        const std::string quoted = reply(r.header, text, r.prefix, r.how);
        const std::optional<Opened> o = openExact(quoted);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->plain, plain);
        EXPECT_EQ(o->report.body.repairs, repairQuotePrefix);
        EXPECT_EQ(o->report.body.quotePrefix, r.prefix);
        EXPECT_TRUE(o->report.body.exact());
        const Streamed s = openStreaming(quoted);
        EXPECT_EQ(s.check.repairs, repairQuotePrefix);
        EXPECT_TRUE(s.check.exact());
        EXPECT_EQ(s.plain, plain);
    }
}

TEST_F(Mangled, ManglingsOpenToTheExactPlaintext)
{
    const std::string plain = touchyPlaintext(400);
    const std::string e = sealBytes(plain);
    // N a multiple of 57: the envelope has an empty line before the end tag.
    const std::string fullLine = touchyPlaintext(171 - 15);
    const std::string f = sealBytes(fullLine);
    ASSERT_NE(f.find("\r\n\r\nGoodbye!"), std::string::npos);
    const std::string mail = "Alice wrote:\r\n\r\nsee below: " + e + "\r\n\r\nAlice";
    // One body line holding two quotes: quoting adds two '>' (its line and the end tag's), and
    // autocorrect's curly quotes take two characters away, so the count as it stands is exact.
    const std::string cancelPlain = plainForArmour("'" + std::string(70, '!') + "'");
    const std::string cancel = sealBytes(cancelPlain);

    struct Case {
        const char* name;
        std::string text;
        std::string plain;
        qv::Repairs repairs;
    };
    const Case cases[] = {
        {"quoted once", quote(e, "> "), plain, repairQuotePrefix},
        {"quoted twice", quote(e, "> > "), plain, repairQuotePrefix},
        {"quoted with a space at the last level", quote(quote(e, "> "), ">"), plain, repairQuotePrefix},
        {"end tag left unquoted", quote(e, "> ").substr(0, quote(e, "> ").rfind("> Goodbye")) + "Goodbye! SeeYouLater",
         plain, repairQuotePrefix},
        {"empty line quoted in full", quote(f, "> "), fullLine, repairQuotePrefix},
        {"empty line lost its prefix's space", quote(f, "> ", true), fullLine, repairQuotePrefix},
        {"empty line lost its prefix's spaces, three deep", quote(f, "> > > ", true), fullLine, repairQuotePrefix},
        {"empty line without any prefix", replaceAll(quote(f, "> "), "\r\n> \r\n", "\r\n\r\n"), fullLine,
         repairQuotePrefix},
        {"first line after other text on the same line", quote(mail, "> "), plain, repairQuotePrefix},
        {"HTML-escaped", htmlEscaped(e), plain, repairHtmlEscapes},
        {"HTML-escaped, quotes as &#34;", htmlEscaped(e, "&#34;"), plain, repairHtmlEscapes},
        {"only the ampersands escaped", replaceAll(e, "& ", "&amp; "), plain, repairHtmlEscapes},
        {"escaped twice", htmlEscaped(htmlEscaped(e)), plain, repairHtmlEscapes},
        {"autocorrected", autocorrected(e), plain, repairTypographic},
        {"autocorrected, then escaped as named entities",
         replaceAll(replaceAll(htmlEscaped(autocorrected(e)), "\xE2\x80\x94", "&mdash;"), "\xE2\x80\x9D", "&#8221;"), plain,
         repairTypographic | repairHtmlEscapes},
        {"autocorrected, then quoted", quote(autocorrected(e), "> "), plain, repairQuotePrefix | repairTypographic},
        {"escaped, then quoted", quote(replaceAll(e, "& ", "&amp; "), ">> ", true), plain,
         repairQuotePrefix | repairHtmlEscapes},
        // A web mail's HTML source: the quote prefix itself escaped, undone before it is looked for.
        {"quoted, then escaped: '&gt; '", htmlEscaped(quote(e, "> ")), plain, repairQuotePrefix | repairHtmlEscapes},
        {"quoted, then escaped with no-break spaces: '&gt;&nbsp;'", replaceAll(htmlEscaped(quote(e, "> ")), "&gt; ", "&gt;&nbsp;"),
         plain, repairQuotePrefix | repairHtmlEscapes},
        {"quoted and autocorrected, the count exact as it stands", quote(autocorrected(cancel), "> "), cancelPlain,
         repairQuotePrefix | repairTypographic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.text, e);
        const std::optional<Opened> o = openExact(c.text);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->plain, c.plain);
        EXPECT_EQ(o->report.body.repairs, c.repairs);
        EXPECT_TRUE(o->report.body.exact());

        const Streamed s = openStreaming(c.text);
        EXPECT_EQ(s.check.repairs, c.repairs);
        EXPECT_EQ(s.check.found, s.check.expected);
        EXPECT_EQ(s.plain, c.plain);
    }
    // The case the count alone used to miss: nothing looked wrong, so nothing was repaired.
    const std::string both = quote(autocorrected(cancel), "> ");
    std::size_t significant = 0;
    for (std::size_t i = both.find("\r\n"); i < both.find("Goodbye"); ++i)
        significant += both[i] > 0x20 && both[i] < 0x7F ? 1 : 0;
    EXPECT_EQ(significant, 72U);
}

TEST_F(Mangled, LongBodiesAcrossTheReadingChunks)
{
    // The streaming form reads 48 KiB at a time: in a body of 300 KB, prefixes, escapes and UTF-8
    // sequences stand across several chunk ends, each at another place in its line.
    const std::string plain = touchyPlaintext(300000);
    const std::string e = sealBytes(plain);
    const std::pair<const char*, std::string> cases[] = {
        {"quoted", quote(e, "> > ", true)},
        {"HTML-escaped", htmlEscaped(e)},
        {"autocorrected", autocorrected(e)},
        {"all three", quote(htmlEscaped(autocorrected(e)), "| ")},
        {"all three, the prefix escaped", htmlEscaped(quote(autocorrected(e), "> "))},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const Streamed s = openStreaming(text);
        EXPECT_TRUE(s.check.repaired());
        EXPECT_TRUE(s.check.exact());
        EXPECT_TRUE(s.plain == plain);
    }
}

TEST_F(Mangled, WhatIsNotRepaired)
{
    const std::string plain = touchyPlaintext(300);
    const std::string e = sealBytes(plain);
    std::string partly = quote(e, "> ");
    partly.erase(partly.find("\r\n> ", partly.find("\r\n") + 2) + 2, 2);  // the second body line's prefix
    // An armour that holds "&#39;" once its ampersand's space is gone, and no other ampersand: it
    // reads as an escaped body, and the count then tells it is not one.
    const std::string entityPlain = plainForArmour("&#39;!!!");
    const std::string entityLike = replaceAll(sealBytes(entityPlain), "& ", "&");
    ASSERT_NE(entityLike.find("&#39;"), std::string::npos);
    // The same with another ampersand that starts no entity: the armour of a body that lost the
    // spaces after its ampersands, read as it stands.
    const std::string armourPlain = plainForArmour("&#39;!&!!");
    const std::string armourLike = replaceAll(sealBytes(armourPlain), "& ", "&");
    // A quoted envelope that lost one body line, its 76 quote marks standing in for it: 75 body
    // lines and the end tag's line carry a '>', so the count as it stands is exact.
    const std::string longPlain = touchyPlaintext(75 * 57 + 30 - 15);
    const std::string quoted = quote(sealBytes(longPlain), "> ");
    const std::size_t third = [&] {
        std::size_t at = quoted.find("\r\n");
        for (int i = 0; i < 3; ++i)
            at = quoted.find("\r\n", at + 2);
        return at;
    }();
    const std::string lostLine = quoted.substr(0, third) + quoted.substr(quoted.find("\r\n", third + 2));
    // Quoted, the prefix lost on one line and another line lost its prefix's quote mark.
    std::string escapedBare = htmlEscaped(e);
    escapedBare.replace(escapedBare.find("&amp;"), 5, "&");

    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> plain;  // when it still opens to the sealed plaintext, unasked
        Repairs repairs;
        Repairs broken;
    };
    const std::size_t lost = e.find("\r\n") + 3;  // the body's second character, a quote
    ASSERT_EQ(e[lost], '"');
    const Case cases[] = {
        {"quoted begin tag, body as it was", "> " + e, plain, 0, 0},
        {"armour that holds an entity, and a bare ampersand", armourLike, armourPlain, 0, 0},
        {"armour that holds an entity, and no other ampersand", entityLike, std::nullopt, repairHtmlEscapes, 0},
        {"a line without the prefix", partly, std::nullopt, 0, repairQuotePrefix},
        {"quoted and cut short", quote(e.substr(0, e.size() - 40), "> ") + "\r\n> Goodbye! SeeYouLater", std::nullopt,
         repairQuotePrefix, 0},
        {"quoted, a body line lost, quote marks standing in for it", lostLine, std::nullopt, repairQuotePrefix, 0},
        {"escaped, one ampersand left bare", escapedBare, std::nullopt, repairHtmlEscapes, repairHtmlEscapes},
        {"a character lost", e.substr(0, lost) + e.substr(lost + 1), std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Opened> o = openExact(c.text);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->report.body.repairs, c.repairs);
        EXPECT_EQ(o->report.body.broken, c.broken);
        EXPECT_EQ(o->report.body.exact(), c.plain.has_value());
        if (c.plain)
            EXPECT_EQ(o->plain, *c.plain);
        const Streamed s = openStreaming(c.text);
        EXPECT_EQ(s.check.repairs, c.repairs);
        EXPECT_EQ(s.check.exact(), c.plain.has_value());
        EXPECT_EQ(s.plain, o->plain);
    }
    // The line lost was made up for by quote marks: as it stands, the count was exact.
    MemorySource source({reinterpret_cast<const unsigned char*>(lostLine.data()), lostLine.size()});
    const Location where = locateEnvelope(source);
    std::uint64_t asItStands = 0;
    for (std::uint64_t i = where.bodyStart; i < where.bodyEnd; ++i)
        asItStands += static_cast<unsigned char>(lostLine[i]) > 0x20 && static_cast<unsigned char>(lostLine[i]) < 0x80;
    EXPECT_EQ(asItStands, BodyDecoder::expectedCharacters(where.n));
}

// Damage the count cannot see, told by what no writer makes: a pad field above 2, a length that
// is not whole groups, pad bytes that are not zero, characters outside the alphabet, a quote mark
// left in the body, a length beyond the format's limit. Read as the format says all the same:
// forced, the result is what opening gave before.
TEST_F(Mangled, EvidenceBesidesTheCount)
{
    const std::string twenty = "twenty bytes of data";
    const std::string e = sealBytes(twenty);
    const std::string fields = " 21 1\r\n";
    ASSERT_NE(e.find(fields), std::string::npos);
    const auto with = [&](const std::string& text, const std::string& instead) {
        return replaceAll(text, fields, instead);
    };
    const std::size_t first = e.find("\r\n") + 2;  // the body's first character
    std::string lowercase = e;
    lowercase[first + 1] = 'q';
    const std::string quoteLeft = e.substr(0, first) + "> " + e.substr(first + 1);
    // Quoted throughout, one line quoted once more: what is left after the prefix comes off.
    const std::string longPlain = touchyPlaintext(200);
    const std::string longEnvelope = sealBytes(longPlain);
    std::string quotedTwice = quote(longEnvelope, "> ");
    const std::size_t second = quotedTwice.find("\r\n> ", quotedTwice.find("\r\n") + 2) + 4;
    quotedTwice.replace(second, 1, "> ");
    const std::string utf16Fields = [&] {
        std::string out = "\xFF\xFE";
        for (const char c : with(e, " 21 7\r\n"))
            out += std::string{c, '\0'};
        return out;
    }();

    struct Case {
        const char* name;
        std::string text;
        EvidenceSet evidence;
        const Failure* failure;
        std::optional<std::string> forced;  // what opening gives all the same
    };
    const Case cases[] = {
        {"pad field 7", with(e, " 21 7\r\n"), evidenceFields, &msg::openBadFields, twenty.substr(0, 14)},
        {"pad field equal to the length", with(e, " 21 21\r\n"), evidenceFields, &msg::openBadFields, ""},
        {"length not whole groups", with(e, " 20 1\r\n"), evidenceFields, &msg::openBadFields, twenty.substr(0, 19)},
        {"pad field 2: a pad byte that is not zero", with(e, " 21 2\r\n"), evidencePadBytes, &msg::openPadBytes,
         twenty.substr(0, 19)},
        {"quoted, pad field 2", quote(with(e, " 21 2\r\n"), "> "), evidencePadBytes, &msg::openPadBytes,
         twenty.substr(0, 19)},
        {"a lowercase letter for an armour character", lowercase, evidenceOutsideAlphabet, &msg::openOutsideAlphabet,
         std::nullopt},
        {"a quote mark standing in for a character", quoteLeft, evidenceQuoteLeft, &msg::openQuoteLeft, std::nullopt},
        {"quoted, one line quoted twice and short of a character", quotedTwice, evidenceQuoteLeft, &msg::openQuoteLeft,
         std::nullopt},
        {"UTF-16, pad field 7", utf16Fields, evidenceFields, &msg::openBadFields, twenty.substr(0, 14)},
        // The pad field lost reads as 0, which is consistent: nothing tells it (README).
        {"pad field lost", with(e, " 21\r\n"), 0, nullptr, std::nullopt},
        {"as sealed", e, 0, nullptr, twenty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source({reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()});
        const Location where = locateEnvelope(source);
        ASSERT_EQ(where.error, OpenError::None);
        const BodyCheck check = checkBody(source, where);
        EXPECT_EQ(check.found, check.expected) << "the count alone sees nothing";
        EXPECT_EQ(check.evidence, c.evidence);
        EXPECT_EQ(check.exact(), c.evidence == 0);
        EXPECT_EQ(damageFailure(check), c.failure);
        Settings.decryptionDestination = Destination::File;
        std::string copy = c.text;
        OpenReport report;
        std::int32_t size = 0;
        const Buffer b = openText(copy.data(), copy.size() + 1, key, &size, report);
        ASSERT_TRUE(b);
        EXPECT_EQ(report.body.evidence, c.evidence);
        if (c.forced)
            EXPECT_EQ(std::string(b.chars(), static_cast<std::size_t>(size)), *c.forced);
        if (c.text.compare(0, 2, "\xFF\xFE") != 0)
            EXPECT_EQ(openStreaming(c.text).plain, std::string(b.chars(), static_cast<std::size_t>(size)));
    }

    // A length beyond the format's 32 bits reads as the limit; the message tells what was written.
    const std::string huge = with(e, " 9223372036854775808 0\r\n");
    MemorySource source({reinterpret_cast<const unsigned char*>(huge.data()), huge.size()});
    const Location where = locateEnvelope(source);
    ASSERT_EQ(where.n, maxCount);
    const BodyCheck check = checkBody(source, where);
    EXPECT_EQ(damageFailure(check), &msg::openLengthBeyond);
    EXPECT_NE(evidenceText(check).find("calls for 9223372036854775808 bytes"), std::string::npos) << evidenceText(check);
    EXPECT_EQ(evidenceText(check).find("2863311532"), std::string::npos);
    const std::string seven = with(e, " 21 7\r\n");
    MemorySource sevenSource({reinterpret_cast<const unsigned char*>(seven.data()), seven.size()});
    EXPECT_NE(evidenceText(checkBody(sevenSource, locateEnvelope(sevenSource))).find("a length of 21 and 7 pad bytes"),
        std::string::npos);
}

TEST_F(Mangled, DamageIsCountedAgainstTheLengthField)
{
    // "Hi ... 6 0" calls for 8 characters; the body holds 5.
    const std::optional<Opened> o = openExact("Hi, this is quietvault. 6 0\r\n!!!!!\r\nGoodbye! SeeYouLater");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->report.body.found, 5U);
    EXPECT_EQ(o->report.body.expected, 8U);
    EXPECT_FALSE(o->report.body.exact());
}

TEST_F(Mangled, CountingDoesNotFollowTheLengthField)
{
    // A length field near the format's limit over a tiny quoted body: the count is made over the
    // text, and nothing is allocated for the length it announces (the sanitizer would see it).
    std::string text = "> Hi, this is quietvault. 2147483646 0\r\n> !!!!\r\n> Goodbye! SeeYouLater";
    MemorySource source({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    const Location where = locateEnvelope(source);
    ASSERT_EQ(where.error, OpenError::None);
    const BodyCheck check = checkBody(source, where);
    EXPECT_EQ(check.found, 4U);
    EXPECT_EQ(check.expected, 2863311528U);
    EXPECT_EQ(check.repairs, repairQuotePrefix);
}

TEST(RepairNames, Described)
{
    EXPECT_EQ(describeRepairs(0), "");
    EXPECT_EQ(describeRepairs(repairQuotePrefix), "quote prefix");
    EXPECT_EQ(describeRepairs(repairQuotePrefix | repairHtmlEscapes | repairTypographic),
        "quote prefix, HTML escapes, typographic characters");
}

TEST(PlaintextCheck, TellsTextFromRandomBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool sealedText;
        bool looksRight;
    };
    std::mt19937 rng(3);
    std::string noise(64, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    const Case cases[] = {
        {"text with its zero", bytes("Meet at noon.\nBring the map.\0"), true, true},
        {"UTF-8 text with its zero", bytes("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x94 \xF0\x9F\x99\x82\0"), true, true},
        {"text file, no zero", "line one\r\n\tline two\n", false, true},
        {"Windows-1252 text file", "Caf\xE9 cr\xE8me, na\xEFve \x93quotes\x94\r\n", false, true},
        {"a zero inside", bytes("two\0texts\0"), false, false},
        {"a zero not at the end", bytes("text\0x"), false, false},
        {"a control character", "text\x01with a control\n", false, false},
        {"mostly high bytes, not UTF-8", "\xE9\xE8\xEAt\xE9\xE8", false, false},
        {"an undefined Windows-1252 byte", "abc\x81 defghijkl", false, false},
        {"an overlong UTF-8 slash, in a short text", "a\xC0\xAF", false, false},
        {"UTF-8 cut inside a character", "ok \xE2\x80", false, false},
        {"random bytes", noise, false, false},
        {"nothing", "", false, true},
        // Long plain runs are passed over a block at a time; what hides after or between them
        // must still count.
        {"a control character after a long plain run", std::string(100, 'a') + "\x01" + std::string(100, 'a'),
            false, false},
        {"a zero inside a long text", std::string(70, 'a') + '\0' + std::string(70, 'b') + '\0', false,
            false},
        {"UTF-8 across a block's edge", std::string(31, 'a') + "\xC2\x81" + std::string(40, 'b'), false, true},
        {"a UTF-8 lead byte followed by plain text", std::string(31, 'a') + "\xC2" + std::string(32, 'b') + "\x81",
            false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t step : {c.bytes.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{33}}) {
            PlaintextCheck check;
            for (std::size_t at = 0; at < c.bytes.size(); at += step)
                check.feed(reinterpret_cast<const unsigned char*>(c.bytes.data()) + at,
                    std::min(step, c.bytes.size() - at));
            EXPECT_EQ(check.sealedText(), c.sealedText) << "in pieces of " << step;
            EXPECT_EQ(check.looksRight(), c.looksRight) << "in pieces of " << step;
        }
    }
}

TEST_F(Mangled, OpeningReportsTheWrongPassphrase)
{
    std::string text = "See you at the station at six.";
    std::int32_t size = 0;
    Buffer b = sealMessage(text.data(), key, &size);
    const std::string e(b.chars(), static_cast<std::size_t>(size) - 1);
    for (const Destination d : {Destination::Window, Destination::Clipboard, Destination::File}) {
        Settings.decryptionDestination = d;
        for (const char* pass : {key, "reply with cafe"}) {
            SCOPED_TRACE(pass);
            std::string copy = e;
            OpenReport report;
            ASSERT_TRUE(openMessage(copy.data(), pass, nullptr, report));
            EXPECT_EQ(report.plaintext.looksRight(), pass == key);
            EXPECT_EQ(report.plaintext.sealedText(), pass == key);
            EXPECT_TRUE(report.body.exact());
        }
    }
}
