// The envelope format, sealing and opening: known answers, round trips, the reader's tolerance
// and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "seal/settings.h"
#include "seal/armour.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/messages.h"
#include "seal/seal.h"

using namespace qv;

namespace {

const char* const key = "secret key";

std::vector<unsigned char> fromHex(std::string_view hex)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Collects what the core reports, and restores the settings, for each test.
class Core : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings = SettingsRecord{};
        setReporter([this](const Failure& f) { reported.push_back(f); });
    }
    void TearDown() override
    {
        setReporter(nullptr);
        Settings = SettingsRecord{};
    }

    std::string sealText(std::string text, const char* pass = key)
    {
        std::int32_t size = -1;
        Buffer b = sealMessage(text.data(), pass, &size);
        EXPECT_TRUE(b);
        EXPECT_EQ(static_cast<std::size_t>(size), std::strlen(b.chars()) + 1) << "size counts the terminator";
        return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
    }
    std::string sealBytes(const std::string& bytes, const char* pass = key)
    {
        std::string copy = bytes;
        std::int32_t size = -1;
        Buffer b = sealMessage(copy.data(), pass, &size, static_cast<std::int32_t>(bytes.size()));
        EXPECT_EQ(copy, bytes) << "byte input is only read";
        return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
    }
    // Opens for the given destination; nullopt when opening refused.
    std::optional<std::string> open(std::string text, Destination d = Destination::File, const char* pass = key)
    {
        Settings.decryptionDestination = d;
        std::int32_t size = -7;
        OpenReport found;
        Buffer b = openText(text.data(), text.size() + 1, pass, &size, found);  // a UTF-16 text has zeros inside
        if (!b) {
            EXPECT_EQ(size, -7) << "outLength untouched on failure";
            return std::nullopt;
        }
        if (d == Destination::Window) {
            // The size counts every line feed as if it gained a carriage return.
            const std::string t(b.chars());
            const std::string plain = [&] { std::string p; for (std::size_t i = 0; i < t.size(); ++i) if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' && i > 0)) p += t[i]; return p; }();
            EXPECT_EQ(static_cast<std::size_t>(size), plain.size() + static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '\n')) + 1);
            return t;
        }
        return std::string(b.chars(), static_cast<std::size_t>(size));
    }
    std::vector<Failure> reported;
};

// The plaintext that seals under `key` to the given ciphertext bytes.
std::string plainFor(const std::string& cipher)
{
    std::string out(cipher.size(), '\0');
    CfbCipher c({reinterpret_cast<const unsigned char*>(key), std::strlen(key)}, CfbCipher::Direction::Open);
    c.apply(reinterpret_cast<const unsigned char*>(cipher.data()), reinterpret_cast<unsigned char*>(out.data()), cipher.size());
    return out;
}

// A text as Notepad saves it as "Unicode": a byte order mark, then two bytes for each character
// (here each byte taken for the character of that code).
std::string utf16(const std::string& s, bool little)
{
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : s)
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

std::string bodyOf(const std::string& envelope)
{
    const std::size_t start = envelope.find("\r\n") + 2;
    const std::size_t end = envelope.rfind("\r\nGoodbye! SeeYouLater");
    return envelope.substr(start, end - start);
}

}  // namespace

TEST(Cipher, PublishedCfb64Vector)
{
    // Eric Young's Blowfish CFB64 test vector.
    const auto k = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const auto iv = fromHex("FEDCBA9876543210");
    const std::string plain("7654321 Now is the time for ", 29);
    const auto expected = fromHex("E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3");
    std::span<const unsigned char, 8> iv8(iv.data(), 8);
    for (std::size_t split : {std::size_t{29}, std::size_t{1}, std::size_t{7}, std::size_t{13}}) {
        std::vector<unsigned char> out(29);
        CfbCipher c(k, CfbCipher::Direction::Seal, iv8);
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
        for (std::size_t pos = 0; pos < 29; pos += split)
            c.apply(in + pos, out.data() + pos, std::min(split, 29 - pos));
        EXPECT_EQ(out, expected) << "in pieces of " << split;

        std::vector<unsigned char> back(29);
        CfbCipher d(k, CfbCipher::Direction::Open, iv8);
        for (std::size_t pos = 0; pos < 29; pos += split)
            d.apply(out.data() + pos, back.data() + pos, std::min(split, 29 - pos));
        EXPECT_EQ(std::string(back.begin(), back.end()), plain);
    }
}

TEST(Format, CountDigits)
{
    const std::pair<long long, int> cases[] = {{0, 1}, {9, 1}, {10, 2}, {-1, 2}, {-10, 3}, {2147483647, 10}, {-2147483648LL, 11}};
    for (const auto& [n, digits] : cases)
        EXPECT_EQ(countDigits(n), digits) << n;
}

TEST(Format, ShapesOfSmallInputs)
{
    struct Case { std::int64_t length; std::int32_t pad, n; };
    const Case cases[] = {{1, 2, 3}, {2, 1, 3}, {3, 0, 3}, {4, 2, 6}, {57, 0, 57}};
    for (const Case& c : cases) {
        const auto s = shapeFor(c.length);
        ASSERT_TRUE(s) << c.length;
        EXPECT_EQ(s->pad, c.pad);
        EXPECT_EQ(s->n, c.n);
    }
    EXPECT_FALSE(shapeFor(0));
    EXPECT_FALSE(shapeFor(2147483647)) << "N = L + 1 would not fit 32 bits";
    // The largest N whose envelope (with no ampersand) still fits: 51 + 10 + 4N/3 + 2N/57 <= 2^31-1.
    EXPECT_FALSE(shapeFor(1600000000));
    EXPECT_TRUE(shapeFor(1500000000));
}

TEST_F(Core, OneCharacterText)
{
    const std::string e = sealText("x");
    EXPECT_EQ(e.substr(0, 29), "Hi, this is quietvault. 3 1\r\n");
    EXPECT_EQ(e.size() + 1, 56U);
    EXPECT_EQ(e.substr(e.size() - 22), "\r\nGoodbye! SeeYouLater");
}

TEST_F(Core, BeginTagLinesAndTextEdits)
{
    struct Case { std::string text; std::string head; std::string sealedAs; };
    const Case cases[] = {
        {"", "Hi, this is quietvault. 3 2\r\n", ""},
        {"ab", "Hi, this is quietvault. 3 0\r\n", "ab"},
        {"\r\r\r", "Hi, this is quietvault. 3 2\r\n", ""},
        {"a\r\r\nb", "Hi, this is quietvault. 6 2\r\n", "a\nb"},
        {std::string(56, 'q'), "Hi, this is quietvault. 57 0\r\n", std::string(56, 'q')},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        std::int32_t size = 0;
        Buffer b = sealMessage(text.data(), key, &size);
        const std::string e(b.chars(), static_cast<std::size_t>(size) - 1);
        EXPECT_EQ(e.substr(0, c.head.size()), c.head) << c.text;
        EXPECT_EQ(std::string(text.c_str()), c.sealedAs) << "carriage returns go in the caller's buffer";
        EXPECT_EQ(e, sealText(c.sealedAs)) << "a text seals as its form without carriage returns";
    }
}

TEST_F(Core, SingleGroupsFromTheArmourTable)
{
    // Byte input of three bytes has no pad: the body is one group of the ciphertext, so sealing
    // the plaintext of chosen cipher bytes puts exactly those bytes into the armour.
    struct Case { std::string cipher; std::string group; };
    const Case cases[] = {
        {std::string("\x00\x00\x00", 3), "!!!!"},
        {"\x01\x02\x03", "!1)$"},
        {"\xFF\xFF\xFF", "````"},
        {"\x14\x51\x45", "& & & & "},
    };
    for (const Case& c : cases) {
        const std::string plain = plainFor(c.cipher);
        const std::string e = sealBytes(plain);
        EXPECT_EQ(e.substr(0, 29), "Hi, this is quietvault. 3 0\r\n");
        EXPECT_EQ(bodyOf(e), c.group);
        EXPECT_EQ(open(e), plain);
    }
}

TEST_F(Core, AmpersandAtTheEndOfAFullLine)
{
    // 57 cipher bytes whose last group ends in '&': the line reads "& \r\n", and with N = 57 the
    // empty line before the end tag follows.
    std::string cipher(57, '\x11');
    cipher[54] = 0;
    cipher[55] = 0;
    cipher[56] = 5;  // last six bits 5: '&'
    const std::string plain = plainFor(cipher);
    const std::string e = sealBytes(plain);
    EXPECT_NE(e.find("!!!& \r\n\r\nGoodbye! SeeYouLater"), std::string::npos) << e;
    EXPECT_EQ(open(e), plain);
}

TEST_F(Core, PadFieldsOfByteAndTextInput)
{
    const std::pair<std::string, std::string> cases[] = {{"a", "3 2"}, {"abc", "3 0"}, {"abcd", "6 2"}};
    for (const auto& [bytes, fields] : cases) {
        EXPECT_EQ(sealBytes(bytes).substr(24, 3), fields);
        // Text of length L-1 seals L bytes, the zero included: the same fields.
        EXPECT_EQ(sealText(bytes.substr(1)).substr(24, 3), fields);
    }
}

TEST_F(Core, SizeFormulaAndLayoutOverRandomInputs)
{
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + rng() % (round < 250 ? 400 : 5000);
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        std::string copy = bytes;
        std::int32_t size = 0;
        Buffer b = sealMessage(copy.data(), key, &size, static_cast<std::int32_t>(n));
        const std::string e(b.chars(), static_cast<std::size_t>(size));
        ASSERT_EQ(e.back(), '\0');
        ASSERT_EQ(std::strlen(b.chars()) + 1, static_cast<std::size_t>(size));
        const std::int32_t bodyBytes = static_cast<std::int32_t>(n + (3 - n % 3) % 3);
        const std::string body = bodyOf(e.substr(0, e.size() - 1));
        const auto amps = std::count(body.begin(), body.end(), '&');
        EXPECT_EQ(size, 51 + countDigits(bodyBytes) + 4 * bodyBytes / 3 + amps + 2 * (bodyBytes / 57));
        // Every ampersand has its space; every full line holds 76 characters besides those spaces.
        std::size_t lineStart = 0;
        for (std::size_t pos; (pos = body.find("\r\n", lineStart)) != std::string::npos; lineStart = pos + 2) {
            std::string line = body.substr(lineStart, pos - lineStart);
            for (std::size_t a = line.find('&'); a != std::string::npos; a = line.find('&', a + 1)) {
                ASSERT_EQ(line[a + 1], ' ');
                line.erase(a + 1, 1);
            }
            EXPECT_EQ(line.size(), 76U);
        }
        for (unsigned char c : body)
            ASSERT_TRUE((c >= 33 && c <= 96) || c == ' ' || c == '\r' || c == '\n') << int(c);
        ASSERT_EQ(open(e), bytes) << "round trip of " << n << " bytes";
    }
}

TEST_F(Core, SealingIsDeterministic)
{
    EXPECT_EQ(sealText("same words"), sealText("same words"));
    EXPECT_NE(sealText("same words"), sealText("same words", "other key"));
}

TEST_F(Core, TextRoundTripsByDestination)
{
    const std::string envelope = sealText("\nfirst\r\nsecond\nthird");
    // For the window, line feeds come back as CR LF, except one in the very first place.
    EXPECT_EQ(open(envelope, Destination::Window), "\nfirst\r\nsecond\r\nthird");
    const std::string exact("\nfirst\nsecond\nthird\0", 20);
    EXPECT_EQ(open(envelope, Destination::Clipboard), exact);
    EXPECT_EQ(open(envelope, Destination::File), exact);
}

TEST_F(Core, BytesOpenedForTheWindowStopAtTheFirstZero)
{
    const std::string e = sealBytes(std::string("ab\ncd\0ef", 8));
    EXPECT_EQ(open(e, Destination::Window), "ab\r\ncd");
    EXPECT_EQ(open(e, Destination::File), std::string("ab\ncd\0ef", 8));
}

TEST_F(Core, ReaderTolerance)
{
    const std::string plain = "The quick brown fox & the lazy dog, once more: " + std::string(200, '*');
    const std::string e = sealText(plain);
    const std::string head = e.substr(0, e.find("\r\n") + 2);
    const std::string body = bodyOf(e);
    std::string squeezed;  // the body without any blank or line end
    for (char c : body)
        if (c != ' ' && c != '\r' && c != '\n')
            squeezed += c;
    std::string rewrapped;
    for (std::size_t i = 0; i < squeezed.size(); i += 30)
        rewrapped += "\t  " + squeezed.substr(i, 30) + "\n";
    std::string highBytes;
    for (std::size_t i = 0; i < squeezed.size(); ++i)
        highBytes += squeezed.substr(i, 1) + (i % 7 == 0 ? "\xA0" : "") + (i % 11 == 0 ? "\xC2\xA0" : "");
    const std::string tail = "\r\nGoodbye! SeeYouLater";

    const std::pair<const char*, std::string> cases[] = {
        {"bare", e},
        {"notes around it", "Dear Bob,\nhere it is:\n\n" + e + "\n\nCheers, and Goodbye! SeeYouLater\n"},
        {"two envelopes: the first counts", e + "\n" + sealText("another message")},
        {"re-wrapped and indented", head + rewrapped + "Goodbye! SeeYouLater"},
        {"no spaces after ampersands", head + squeezed + tail},
        {"non-breaking spaces and other high bytes", head + highBytes + tail},
        {"LF line ends only", "Hi, this is quietvault. " + e.substr(24, e.find("\r\n") - 24) + "\n" + squeezed + "\nGoodbye! SeeYouLater"},
        {"fields written +N and 00N", "Hi, this is quietvault.+" + e.substr(24, e.find(' ', 24) - 24) + " 0001\r\n" + body + tail},
        {"followed by its terminator", e + std::string(1, '\0') + "junk"},
        {"tabs and no-break spaces between the begin tag's words",
         "Hi,\t this\xC2\xA0is\xA0\xA0quietvault." + e.substr(beginTag.size())},
        {"UTF-16 little-endian with its byte order mark", utf16("notes\r\n" + e + "\r\nmore notes", true)},
        {"UTF-16 big-endian with its byte order mark", utf16(e, false)},
        {"UTF-16, no-break spaces in the begin tag and the body",
         utf16("Hi,\xA0this is quietvault." + head.substr(beginTag.size()) + highBytes + tail, true)},
        {"UTF-16 followed by its terminator", utf16(e, true) + std::string(2, '\0') + utf16("junk", true).substr(2)},
    };
    // The plaintext is 248 bytes of text plus its zero: pad 1.
    ASSERT_EQ(e.substr(24, 6), "249 1\r");
    for (const auto& [name, text] : cases)
        EXPECT_EQ(open(text, Destination::Window), plain) << name;
    EXPECT_TRUE(reported.empty());
}

TEST_F(Core, ReaderEdgeCasesThatStillOpen)
{
    struct Case { const char* name; std::string text; std::string result; };
    auto decipherZeros = [](std::size_t n) { return plainFor(std::string(n, '\0')); };
    const Case cases[] = {
        // Pad equal to length: nothing to decipher.
        {"pad equal to length", "Hi, this is quietvault. 3 3\r\n!!!!\r\nGoodbye! SeeYouLater", ""},
        // A single number: the pad reads 0 and the body starts at its first character.
        {"single number", "Hi, this is quietvault. 3\r\n!!!!\r\nGoodbye! SeeYouLater", decipherZeros(3)},
        // A sign with no digit after it is not a number: the '+' belongs to the body.
        {"lone sign starts the body", "Hi, this is quietvault. 3 +!!!\r\nGoodbye! SeeYouLater",
         plainFor(std::string("\x28\x00\x00", 3))},  // "+!!!": (43-33)<<18 = 0x280000
        // A short body: the missing groups decode as zero bytes.
        {"short body", "Hi, this is quietvault. 6 0\r\n!!!\r\nGoodbye! SeeYouLater", decipherZeros(6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open(c.text, Destination::File), c.result) << c.name;

    // Characters outside the alphabet are combined as they come: 'a' is 64, 'z' is 89, so
    // v = (64 << 18) | (89 << 12) = 0x1059000 and the bytes are 0x05 0x90 0x00.
    EXPECT_EQ(open("Hi, this is quietvault. 3 0\r\naz!!\r\nGoodbye! SeeYouLater"), plainFor(std::string("\x05\x90\x00", 3)));
    EXPECT_TRUE(reported.empty());
}

TEST_F(Core, ReaderFailures)
{
    const std::string e = sealText("hello there");
    struct Case { const char* name; std::string text; const Failure* failure; };
    const Case cases[] = {
        {"no envelope", "just some words", &msg::noBeginTag},
        {"begin tag in other case", "hi, this is quietvault. 3 1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::noBeginTag},
        // Blanks are taken only where the tag has its spaces.
        {"a blank inside a word of the tag", "Hi, th is quietvault. 3 1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::noBeginTag},
        {"a blank before the tag's period", "Hi, this is quietvault . 3 1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::noBeginTag},
        {"a line break between its words", "Hi, this\r\nis quietvault. 3 1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::noBeginTag},
        {"no blank between its words", "Hi,this is quietvault. 3 1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::noBeginTag},
        {"UTF-16 text ending before the envelope", utf16(std::string("x\0", 2) + e, true), &msg::noBeginTag},
        {"envelope after a zero byte", std::string("x\0", 2) + e, &msg::noBeginTag},
        {"empty text", "", &msg::noBeginTag},
        {"stops after the tag", "Hi, this is quietvault.", &msg::badLength},
        {"length 0", "Hi, this is quietvault. 0 0\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::badLength},
        {"length -3", "Hi, this is quietvault. -3 0\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::badLength},
        {"pad -1", "Hi, this is quietvault. 3 -1\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::badLength},
        {"pad above length", "Hi, this is quietvault. 3 4\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::badLength},
        {"length saturates negative", "Hi, this is quietvault. -99999999999 0\r\n!!!!\r\nGoodbye! SeeYouLater", &msg::badLength},
        {"stops after the numbers", "Hi, this is quietvault. 3 1\r\n  ", &msg::noEndTag},
        {"empty body", "Hi, this is quietvault. 3 1\r\nGoodbye! SeeYouLater", &msg::noEndTag},
        {"no end tag", e.substr(0, e.size() - 3), &msg::noEndTag},
        {"end tag in other case", "Hi, this is quietvault. 3 1\r\n!!!!\r\ngoodbye! seeyoulater", &msg::noEndTag},
    };
    for (const Case& c : cases) {
        reported.clear();
        EXPECT_FALSE(open(c.text)) << c.name;
        ASSERT_EQ(reported.size(), 1U) << c.name;
        EXPECT_EQ(reported[0].text, c.failure->text) << c.name;
        EXPECT_EQ(reported[0].caption, c.failure->caption) << c.name;
    }
}

TEST_F(Core, OpeningCutsTheTextAtTheEndTag)
{
    std::string text = sealText("abc") + "trailing";
    const std::size_t tag = text.find("Goodbye!");
    Settings.decryptionDestination = Destination::File;
    Buffer b = openMessage(text.data(), key, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(text[tag], '\0');
}

TEST_F(Core, WrongPassphraseGivesBytesOfTheRightSize)
{
    const std::string e = sealText("meet at noon");
    const auto wrong = open(e, Destination::File, "not the key");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->size(), 13U);
    EXPECT_NE(*wrong, std::string("meet at noon\0", 13));
    EXPECT_TRUE(reported.empty());
}

// The vector files: each envelope, and each repaired one, opens to the bytes its generator sealed;
// each damaged one still opens to a result of its declared size, and each failure is refused with its own message.
TEST_F(Core, VectorFiles)
{
    const std::string dir = QV_TEST_DATA;
    const auto slurp = [](const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::string bytes;
        if (f == nullptr)
            return std::optional<std::string>();
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.append(chunk, n);
        std::fclose(f);
        return std::optional<std::string>(bytes);
    };
    const char* const pass = "quietvault test vectors";
    Settings.decryptionDestination = Destination::File;

    const char* const opening[] = {"envelope_bare", "envelope_bytes", "envelope_bytes_crlf_and_zero",
        "envelope_one_char", "envelope_empty_text", "envelope_leading_line_feed", "envelope_full_line",
        "envelope_ampersand_at_line_end", "envelope_with_terminator", "envelope_in_email",
        "envelope_two_envelopes", "envelope_rewrapped", "envelope_indented", "envelope_lf_line_ends",
        "envelope_no_ampersand_space", "envelope_nbsp_and_tabs", "envelope_begin_tag_blanks", "envelope_utf16_le",
        "envelope_utf16_be", "envelope_extra_body_characters",
        "envelope_length_plus_sign", "envelope_length_leading_zeros", "envelope_length_after_blank_lines",
        "envelope_single_number", "envelope_single_number_long_blank", "envelope_long_preamble", "envelope_long_body", "repaired_quoted_reply", "repaired_html_escaped"};
    for (const char* name : opening) {
        SCOPED_TRACE(name);
        std::optional<std::string> text = slurp(dir + "/" + name + ".txt");
        const std::optional<std::string> expected = slurp(dir + "/opened/" + name + ".txt");
        ASSERT_TRUE(text && expected);
        std::int32_t size = -1;
        OpenReport found;
        Buffer plain = openText(text->data(), text->size() + 1, pass, &size, found);
        ASSERT_TRUE(plain);
        EXPECT_EQ(std::string(plain.chars(), static_cast<std::size_t>(size)), *expected);
        // Nothing a writer never makes: no question is asked (the extra characters are counted).
        EXPECT_EQ(found.body.evidence, 0U);
    }

    // The damage changes the bytes, not the size the begin-tag line declares; the count, the marks
    // or the envelope's own evidence tell it, each with its own message.
    const std::pair<const char*, const Failure*> damaged[] = {{"damaged_quoted_partly", &msg::openMangled},
        {"damaged_cut_short", &msg::openDamaged}, {"damaged_outside_alphabet", &msg::openOutsideAlphabet},
        {"damaged_pad_field", &msg::openBadFields}, {"damaged_pad_equals_length", &msg::openBadFields},
        {"damaged_length_not_whole_groups", &msg::openBadFields}, {"damaged_pad_bytes", &msg::openPadBytes},
        {"damaged_quote_left", &msg::openQuoteLeft}, {"damaged_length_beyond_limit", &msg::openLengthBeyond}};
    for (const auto& [name, failure] : damaged) {
        SCOPED_TRACE(name);
        std::optional<std::string> text = slurp(dir + "/" + name + ".txt");
        ASSERT_TRUE(text);
        MemorySource source({reinterpret_cast<const unsigned char*>(text->data()), text->size()});
        const Location where = locateEnvelope(source);
        ASSERT_EQ(where.error, OpenError::None);
        const BodyCheck check = checkBody(source, where);
        EXPECT_FALSE(check.exact());
        EXPECT_EQ(damageFailure(check), failure);
        if (where.n == maxCount)
            continue;  // it opens to the 2 GiB its length field's limit calls for
        const std::size_t at = text->find(beginTag);
        ASSERT_NE(at, std::string::npos);
        long n = 0, p = 0;
        ASSERT_EQ(std::sscanf(text->c_str() + at + beginTag.size(), "%ld %ld", &n, &p), 2);
        std::int32_t size = -1;
        Buffer plain = openMessage(text->data(), pass, &size);
        ASSERT_TRUE(plain);
        EXPECT_EQ(size, n - p);
    }
    EXPECT_TRUE(reported.empty());

    const std::pair<const char*, Failure> failing[] = {{"failure_no_begin_tag", msg::noBeginTag},
        {"failure_begin_tag_case", msg::noBeginTag}, {"failure_begin_tag_after_zero", msg::noBeginTag},
        {"failure_no_length", msg::badLength}, {"failure_length_missing", msg::badLength},
        {"failure_length_zero", msg::badLength}, {"failure_length_negative", msg::badLength},
        {"failure_pad_negative", msg::badLength}, {"failure_pad_above_length", msg::badLength},
        {"failure_ends_after_numbers", msg::noEndTag}, {"failure_empty_body", msg::noEndTag},
        {"failure_no_end_tag", msg::noEndTag}, {"failure_end_tag_case", msg::noEndTag},
        {"failure_end_tag_only_before", msg::noEndTag}};
    for (const auto& [name, failure] : failing) {
        SCOPED_TRACE(name);
        std::optional<std::string> text = slurp(dir + "/" + name + ".txt");
        ASSERT_TRUE(text);
        reported.clear();
        std::int32_t size = -7;
        EXPECT_FALSE(openMessage(text->data(), pass, &size));
        EXPECT_EQ(size, -7);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].caption, failure.caption);
        EXPECT_EQ(reported[0].text, failure.text);
    }
}

// The decoder gathers and decodes many characters at a time: it must give exactly what reading one
// character at a time by the reader's rules gives, whatever stands between the characters (line
// ends, blanks, bytes above 0x7F), with characters outside the alphabet anywhere, a body shorter
// or longer than the length field calls for, and fed in pieces of any size.
TEST(Decoder, ManyAtATimeAsOneAtATime)
{
    std::mt19937 gen(1217);
    for (int round = 0; round < 600; ++round) {
        const auto n = static_cast<std::int32_t>(3 * (1 + gen() % 400) - static_cast<int>(gen() % 3));
        const std::int32_t pad = static_cast<std::int32_t>(gen() % 3) % n;
        std::string body;
        // About as many characters as the length field calls for; every fifth body is cut short.
        const long wanted = 4L * ((n + 2) / 3) + static_cast<long>(gen() % 9) - (round % 5 == 0 ? 12L : 0L);
        const auto chars = static_cast<std::size_t>(std::max(wanted, 0L));
        for (std::size_t i = 0; i < chars; ++i) {
            const unsigned kind = gen() % 100;
            if (kind < 3)
                body += static_cast<char>(97 + gen() % 31);  // outside the alphabet
            else
                body += static_cast<char>(33 + gen() % 64);
            if (gen() % 20 == 0)
                body += "\r\n \t\xA0\x01"[gen() % 6];
        }
        // One character at a time, as the reader's rules say.
        std::vector<unsigned char> expected;
        std::uint64_t significant = 0;
        unsigned values[4] = {};
        int have = 0;
        for (const char ch : body) {
            const auto c = static_cast<unsigned char>(ch);
            if (c <= 0x20 || c >= 0x80)
                continue;
            ++significant;
            if (expected.size() >= static_cast<std::size_t>(n))
                continue;
            values[have++] = c - 33U;
            if (have == 4) {
                const unsigned v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
                expected.insert(expected.end(), {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                                 static_cast<unsigned char>(v)});
                have = 0;
            }
        }
        if (have > 0 && expected.size() < static_cast<std::size_t>(n)) {
            while (have < 4)
                values[have++] = 0;
            const unsigned v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
            expected.insert(expected.end(), {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                             static_cast<unsigned char>(v)});
        }
        expected.resize(static_cast<std::size_t>(n - pad), 0);  // missing groups are zero bytes; pad bytes dropped

        qv::BodyDecoder decoder(n, pad);
        std::vector<unsigned char> got;
        const qv::BodyDecoder::Sink sink = [&](unsigned char* b, std::size_t k) { got.insert(got.end(), b, b + k); };
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        for (std::size_t pos = 0; pos < body.size();) {
            const std::size_t piece = std::min<std::size_t>(body.size() - pos, 1 + gen() % (round % 2 == 0 ? 7 : 5000));
            decoder.feed(p + pos, piece, sink);
            pos += piece;
        }
        decoder.finish(sink);
        ASSERT_EQ(got, expected) << "round " << round;
        ASSERT_EQ(decoder.significantCharacters(), significant) << "round " << round;
    }
}

// The end tag's search counts the body and looks for the first marks of a mangling as it goes,
// in windows that grow and overlap: it must find exactly what reading the text one byte at a time
// from the end of the fields to the end tag finds, with a lone mark anywhere, across a window's
// edge, or just outside the body.
TEST(Locate, GlanceAsOneAtATime)
{
    std::mt19937 gen(1612);
    // Where the search's windows meet, counted from the body's start (4 KiB, then doubling to
    // 256 KiB, each starting with the last 19 bytes of the one before).
    std::vector<std::size_t> edges;
    for (std::size_t at = 0, window = 4096; at < 700000; window = std::min<std::size_t>(window * 2, 256 * 1024)) {
        at += window - 19;
        edges.push_back(at);
    }
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = round % 10 == 0 ? 1 + gen() % 700000 : 1 + gen() % 20000;
        std::string body;
        while (body.size() < size) {
            auto c = static_cast<char>(33 + gen() % 64);
            if (c == '&')
                body += "& ";  // as the armour writes it
            else
                body += c;
            if (gen() % 40 == 0)
                body += "\r\n";
        }
        std::string lead = "\r\n";
        const unsigned kind = gen() % 8;
        std::size_t at = gen() % 3 == 0 && !edges.empty() ? edges[gen() % edges.size()] : gen() % body.size();
        at = std::min(at + gen() % 3 - 1, body.size());
        switch (kind) {
        case 0: body.insert(at, std::string("&") + "#aZm"[gen() % 4]); break;  // an entity's start
        case 1: body.insert(at, "\xE2"); break;
        case 2: body.insert(at, "&!"); break;  // an ampersand before no entity
        case 3: body += '&'; break;            // followed by the end tag's 'G', outside the body
        case 4: lead = "\r\n\xE2\x80\x9C "; break;  // before the body's first character
        case 5: body.insert(at, "> "); break;  // a quote mark left, unless a line end follows
        case 6: body.insert(at, "!q"); break;  // outside the alphabet, after no ampersand
        default: break;
        }
        const std::string text = "Hi, this is quietvault. 999 0" + lead + body + "Goodbye! SeeYouLater\r\n";
        qv::MemorySource source({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
        const qv::Location where = qv::locateEnvelope(source);
        ASSERT_EQ(where.error, qv::OpenError::None);

        qv::armour::Glance expected;
        for (std::uint64_t i = where.fieldsEnd; i < where.bodyEnd; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            expected.significant += c > 0x20 && c < 0x80;
            expected.typographic = expected.typographic || c == 0xE2;
            const auto next = static_cast<unsigned char>(text[i + 1]);
            expected.entity = expected.entity || (c == '&' && i + 1 < where.bodyEnd && (next == '#' || std::isalpha(next)));
            expected.outside = expected.outside || (c >= 'a' && c <= 0x7F);
            expected.quoteLeft = expected.quoteLeft
                                 || (c == '>' && i + 2 < where.bodyEnd && next == ' ' && static_cast<unsigned char>(text[i + 2]) > 0x20);
        }
        if (kind == 6)
            ASSERT_TRUE(expected.outside) << "round " << round;  // the case is what it says
        ASSERT_EQ(expected.entity, kind == 0) << "round " << round;  // the case is what it says
        ASSERT_EQ(expected.typographic, kind == 1 || kind == 4) << "round " << round;
        EXPECT_EQ(where.glance.significant, expected.significant) << "round " << round;
        EXPECT_EQ(where.glance.entity, expected.entity) << "round " << round;
        EXPECT_EQ(where.glance.typographic, expected.typographic) << "round " << round;
        EXPECT_EQ(where.glance.outside, expected.outside) << "round " << round;
        EXPECT_EQ(where.glance.quoteLeft, expected.quoteLeft) << "round " << round;
    }
}

// Each implementation of the armour's inner loops this processor runs (SSSE3, AVX2, AVX-512)
// must give exactly the plain one's results, at every length and alignment, whatever the bytes.
TEST(Armour, EveryKernelAsThePlainOne)
{
    const auto& kernels = qv::armour::availableKernels();
    ASSERT_FALSE(kernels.empty());
    const qv::armour::Kernels& plain = kernels.front();
    std::mt19937 gen(1716);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = round < 200 ? static_cast<std::size_t>(round) : gen() % 3000;
        const std::size_t offset = gen() % 64;
        std::vector<unsigned char> in(offset + n + 64);
        const unsigned mix = gen() % 4;  // from clean armour to any byte at all
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned kind = gen() % 100;
            unsigned char c = static_cast<unsigned char>(33 + gen() % 64);
            if (mix > 0 && kind < 4 * mix)
                c = "\r\n \t&#aZ\xE2\x80\x9C\xA0\x7F\x01>>"[gen() % 16];
            else if (mix == 3 && kind < 30)
                c = static_cast<unsigned char>(gen());
            in[offset + i] = c;
        }
        const unsigned char* p = in.data() + offset;
        std::vector<unsigned char> want(n + 16), got(n + 16);
        const std::size_t kept = plain.compact(p, n, want.data());
        qv::armour::Glance expected;
        plain.survey(p, n, expected);
        // Decoding is given significant characters only, as the decoder gathers them.
        const std::size_t groups = kept / 4;
        std::vector<unsigned char> decodedWant(3 * groups + 8), decodedGot(3 * groups + 8);
        plain.decodeGroups(want.data(), groups, decodedWant.data());
        for (const auto& k : kernels) {
            SCOPED_TRACE(std::string(k.name) + ", round " + std::to_string(round));
            ASSERT_EQ(k.compact(p, n, got.data()), kept);
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(kept), got.begin()));
            ASSERT_EQ(k.count(p, n), kept);
            qv::armour::Glance g;
            k.survey(p, n, g);
            ASSERT_EQ(g.significant, expected.significant);
            ASSERT_EQ(g.entity, expected.entity);
            ASSERT_EQ(g.typographic, expected.typographic);
            ASSERT_EQ(g.outside, expected.outside);
            ASSERT_EQ(g.quoteLeft, expected.quoteLeft);
            k.decodeGroups(want.data(), groups, decodedGot.data());
            ASSERT_TRUE(std::equal(decodedWant.begin(), decodedWant.begin() + static_cast<std::ptrdiff_t>(3 * groups),
                decodedGot.begin()));
        }
    }
}

// A long body in a source two threads may read is searched in two halves at once: whatever stands
// around the middle (the end tag across it or right at it, an entity's start split by it, the
// text's end before or after it, a tag in each half), the result must be what one search from
// the start finds, and what reading the text one byte at a time finds.
TEST(Locate, LongBodiesSearchedInPieces)
{
    std::mt19937 gen(1613);
    const std::string head = "Hi, this is quietvault. 999 0\r\n";
    const std::string tag = "Goodbye! SeeYouLater";
    std::string base = head;
    while (base.size() < 9 * 1024 * 1024) {
        for (int i = 0; i < 76; ++i) {
            const auto c = static_cast<char>(33 + gen() % 64);
            base += c == '&' ? std::string("& ") : std::string(1, c);
        }
        base += "\r\n";
    }
    base += tag + "\r\n";
    const std::uint64_t bodyStart = head.size();
    const std::uint64_t mid = bodyStart + 2 * qv::searchPieceBytes;  // where two pieces meet
    const auto put = [](std::string t, std::uint64_t at, std::string_view bytes) {
        t.replace(at, bytes.size(), bytes);
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    std::string noTag = base;
    noTag.replace(noTag.size() - tag.size() - 2, tag.size(), std::string(tag.size(), '!'));
    const Case cases[] = {
        {"as sealed", base},
        {"an entity's start split by the meeting", put(base, mid - 1, "&a")},
        {"an ampersand before the meeting, a blank after", put(base, mid - 1, "& ")},
        {"a byte E2 after the meeting only", put(base, mid + 777, "\xE2")},
        {"a quote mark left, split after the mark", put(base, mid - 1, "> Q")},
        {"a quote mark left, split after the blank", put(base, mid - 2, "> Q")},
        {"a lowercase letter after the meeting only", put(base, mid + 777, "q")},
        {"the end tag across the meeting", put(base, mid - 5, tag)},
        {"the end tag right at the meeting", put(base, mid, tag)},
        {"the end tag just before the meeting", put(base, mid - tag.size(), tag)},
        {"the end tag early, another at the end", put(base, bodyStart + 1000, tag)},
        {"the text ends before the meeting", put(base, mid - 100, std::string(1, '\0'))},
        {"the text ends just after the meeting", put(base, mid + 3, std::string(1, '\0'))},
        {"no end tag at all", noTag},
    };
    // The same source, but readable by one thread only: searched from the start in one piece.
    class OneThread final : public qv::Source {
    public:
        explicit OneThread(qv::Source& s) : s_(s) {}
        std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override { return s_.readAt(pos, dst, n); }

    private:
        qv::Source& s_;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::MemorySource source({reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()});
        ASSERT_TRUE(source.sharedSize());
        const qv::Location inPieces = qv::locateEnvelope(source);
        OneThread plainSource(source);
        const qv::Location onePiece = qv::locateEnvelope(plainSource);

        // One byte at a time: the text ends at its first zero byte.
        const std::string_view text(c.text.data(), std::min(c.text.size(), c.text.find('\0')));
        const std::size_t end = text.find(tag, bodyStart);
        ASSERT_EQ(inPieces.error, end == std::string_view::npos ? qv::OpenError::NoEndTag : qv::OpenError::None);
        ASSERT_EQ(onePiece.error, inPieces.error);
        if (inPieces.error != qv::OpenError::None)
            continue;
        qv::armour::Glance expected;
        for (std::uint64_t i = inPieces.fieldsEnd; i < end; ++i) {
            const auto ch = static_cast<unsigned char>(text[i]);
            expected.significant += ch > 0x20 && ch < 0x80;
            expected.typographic = expected.typographic || ch == 0xE2;
            const auto next = static_cast<unsigned char>(text[i + 1]);
            expected.entity = expected.entity || (ch == '&' && i + 1 < end && (next == '#' || std::isalpha(next)));
            expected.outside = expected.outside || (ch >= 'a' && ch <= 0x7F);
            expected.quoteLeft = expected.quoteLeft
                                 || (ch == '>' && i + 2 < end && next == ' ' && static_cast<unsigned char>(text[i + 2]) > 0x20);
        }
        for (const qv::Location* where : {&inPieces, &onePiece}) {
            EXPECT_EQ(where->bodyStart, bodyStart);
            EXPECT_EQ(where->bodyEnd, end);
            EXPECT_EQ(where->glance.significant, expected.significant);
            EXPECT_EQ(where->glance.entity, expected.entity);
            EXPECT_EQ(where->glance.typographic, expected.typographic);
            EXPECT_EQ(where->glance.outside, expected.outside);
            EXPECT_EQ(where->glance.quoteLeft, expected.quoteLeft);
        }
    }
}
