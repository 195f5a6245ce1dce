// libFuzzer target for sealing: every envelope must open back to exactly what was sealed, as it
// stands and after the manglings the reader repairs.
//
// Input layout: CONTROL KEYLENGTH KEY... PLAINTEXT...
//   CONTROL      bit 0: text input (the plaintext ends at its first zero byte, carriage returns
//                go) or byte input; bits 1-2: the envelope as sealed, quoted as a reply quotes
//                it, HTML-escaped, or both;
//   KEYLENGTH    the passphrase takes 5 + KEYLENGTH % 52 of the bytes that follow (zero bytes,
//                which cannot stand in a passphrase, read as 0x01);
//   PLAINTEXT    the rest; at most a few KiB, so that runs stay fast (long inputs are the unit
//                tests' to cover).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "seal/settings.h"
#include "seal/seal.h"

namespace {

constexpr std::size_t maxPlaintext = 4096;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "seal_fuzz: %s\n", what);
        std::abort();
    }
}

// Every line of the text with "> " before it, as a mail program quotes a reply.
std::string quoted(const std::string& text)
{
    std::string out = "> ";
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out += "> ";
    }
    return out;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool text = (data[0] & 1) != 0;
    const int mangling = (data[0] >> 1) & 3;
    const std::size_t keyLength = 5 + data[1] % 52;
    if (size < 2 + keyLength)
        return 0;
    std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    std::replace(key.begin(), key.end(), '\0', '\x01');
    std::string input(reinterpret_cast<const char*>(data + 2 + keyLength), size - 2 - keyLength);
    if (input.size() > maxPlaintext)
        return -1;

    // What the envelope must open to: the text without its carriage returns and with its zero
    // byte, or the bytes as they are.
    std::string expected;
    if (text) {
        for (const char c : input.substr(0, input.find('\0')))
            if (c != '\r')
                expected += c;
        expected += '\0';
    } else {
        if (input.empty())
            return 0;  // the file commands refuse an empty file before they seal
        expected = input;
    }

    std::string plain = input;
    plain.push_back('\0');
    std::int32_t envelopeSize = 0;
    const qv::Buffer envelope = qv::sealMessage(
        plain.data(), key.c_str(), &envelopeSize, text ? 0 : static_cast<std::int32_t>(input.size()));
    check(static_cast<bool>(envelope), "sealMessage gave no envelope");
    const std::string sealed(envelope.chars(), static_cast<std::size_t>(envelopeSize));
    check(!sealed.empty() && sealed.back() == '\0' && sealed.find('\0') == sealed.size() - 1,
        "the envelope's size does not end at its only zero byte");

    std::string given = sealed.substr(0, sealed.size() - 1);
    if ((mangling & 2) != 0)
        given = escaped(given);
    if ((mangling & 1) != 0)
        given = quoted(given);

    qv::Settings.decryptionDestination = qv::Destination::File;
    qv::OpenReport report;
    std::int32_t length = -1;
    const qv::Buffer opened = qv::openMessage(given.data(), key.c_str(), &length, report);
    check(static_cast<bool>(opened), "the envelope did not open");
    check(static_cast<std::size_t>(length) == expected.size(), "opened to the wrong size");
    check(std::equal(expected.begin(), expected.end(), opened.chars()), "opened to other bytes than were sealed");
    check(report.body.exact(), "the envelope reads as damaged");
    check(mangling != 0 || report.body.repairs == 0, "an envelope as sealed was repaired");
    check(!text || report.plaintext.sealedText(), "a sealed text does not end in its one zero byte");
    return 0;
}
