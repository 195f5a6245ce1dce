// libFuzzer target for opening: qv::openMessage on any text, for every result form, under a
// passphrase taken from the input.
//
// Input layout: TEXT [0x00 DEST PASSPHRASE...]
//   TEXT         what openMessage searches, as the desktop program hands it over (it ends at its
//                first zero byte anyway, so whatever follows is free for the controls below);
//   DEST         picks Settings.decryptionDestination (DEST % 3); without a trailer, the input's
//                last byte picks it, so the plain envelopes of tests/data reach every form too;
//   PASSPHRASE   up to the next zero byte, at most 56 bytes; absent or empty: the passphrase of
//                tests/data, so seeds decipher to their real plaintexts and the window
//                conversion sees real line feeds and zero bytes.
//
// Beyond the sanitizers, every run is checked against the plain whole-string reading of
// reference.h: where the envelope stands, the repairs the marks in its body call for, the decoded and
// deciphered bytes, the window's form and the verdict on the plaintext. The streaming form (the
// check, then the body through its repairs) and the streaming decoder fed in small chunks of a
// size the input chooses must agree with it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seal/settings.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/messages.h"
#include "seal/plaintext.h"
#include "seal/repair.h"
#include "seal/seal.h"

#include "reference.h"

namespace {

// A length field calls for N + 1 bytes and N bytes deciphered, up to 2147483647: legitimate, and
// refused cleanly only where memory runs out. Every run pays for the length it announces, so
// inputs that announce more than a few KiB are left out: that keeps the target fast enough to
// run millions of times an hour. Large lengths are the unit tests' to cover.
constexpr std::int32_t maxFuzzedLength = 4096;

constexpr std::string_view seedPassphrase = "quietvault test vectors";  // tests/data/README.md

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "open_fuzz: %s\n", what);
    std::abort();
}
void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

const qv::Failure& expectedFailure(qv::OpenError e)
{
    switch (e) {
    case qv::OpenError::NoBeginTag: return qv::msg::noBeginTag;
    case qv::OpenError::BadLength: return qv::msg::badLength;
    default: return qv::msg::noEndTag;
    }
}

bool sameFailure(const qv::Failure& a, const qv::Failure& b) { return a.text == b.text && a.caption == b.caption; }

std::vector<qv::Failure> reported;

// The reference's cipher for the key, kept while the key stays the same: most inputs use the seed
// passphrase, and a Blowfish key schedule costs as much as deciphering 4 KiB.
qv::CfbCipher& referenceCipher(std::span<const unsigned char> key)
{
    static std::vector<unsigned char> cachedKey;
    static std::unique_ptr<qv::CfbCipher> cipher;
    if (!cipher || !std::equal(key.begin(), key.end(), cachedKey.begin(), cachedKey.end())) {
        cachedKey.assign(key.begin(), key.end());
        cipher = std::make_unique<qv::CfbCipher>(key, qv::CfbCipher::Direction::Open);
    }
    return *cipher;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qv::setReporter([](const qv::Failure& f) { reported.push_back(f); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textSize = zero != nullptr ? static_cast<std::size_t>(zero - data) : size;
    const std::string_view text(reinterpret_cast<const char*>(data), textSize);

    // The controls after the text.
    std::span<const std::uint8_t> trailer;
    if (zero != nullptr)
        trailer = {zero + 1, data + size};
    const std::uint8_t destByte = !trailer.empty() ? trailer[0] : data[size - 1];
    const auto destination = static_cast<qv::Destination>(destByte % 3);
    std::vector<char> passphrase(seedPassphrase.begin(), seedPassphrase.end());
    if (trailer.size() > 1) {
        const std::span<const std::uint8_t> rest = trailer.subspan(1);
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
        const std::size_t len = std::min<std::size_t>(end != nullptr ? static_cast<std::size_t>(end - rest.data()) : rest.size(), qv::maxKeyBytes);
        if (len > 0)
            passphrase.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(len));
    }
    passphrase.push_back('\0');  // before the key's view is taken: the push may move the bytes
    const std::span<const unsigned char> key(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size() - 1);

    // A text that starts with a UTF-16 byte order mark is read unit by unit; the reference reads
    // bytes only, and the unit tests hold the UTF-16 reading.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return -1;

    // Where the core finds the envelope, and where the plain reading finds it.
    qv::MemorySource source({data, textSize});
    const qv::Location where = qv::locateEnvelope(source);
    const reference::Location ref = reference::locate(text);
    check(where.error == ref.error, "locateEnvelope: different outcome");
    if (ref.error == qv::OpenError::None) {
        check(where.n == ref.n && where.pad == ref.pad, "locateEnvelope: different length or pad field");
        check(where.beginAt == ref.beginAt && where.fieldsEnd == ref.fieldsEnd, "locateEnvelope: different fields");
        check(where.bodyStart == ref.bodyStart, "locateEnvelope: different body start");
        check(where.bodyEnd == ref.bodyEnd, "locateEnvelope: different body end");
        if (ref.n > maxFuzzedLength)
            return -1;  // legitimate, but beyond what libFuzzer lets an input allocate
    }

    // openMessage gets a writable, zero-terminated copy, as the commands give it.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    qv::Settings.decryptionDestination = destination;
    reported.clear();
    std::int32_t outLength = -12345;
    qv::OpenReport report;
    report.body.found = 777;
    const qv::Buffer result = qv::openMessage(copy.data(), passphrase.data(), &outLength, report);

    if (ref.error != qv::OpenError::None) {
        check(!result, "openMessage gave a result for a text with no valid envelope");
        check(reported.size() == 1 && sameFailure(reported[0], expectedFailure(ref.error)),
              "openMessage did not report exactly the failure the text calls for");
        check(outLength == -12345, "openMessage touched outLength on failure");
        check(report.body.found == 777, "openMessage filled the report on failure");
        check(std::memcmp(copy.data(), text.data(), textSize) == 0, "openMessage changed the text on failure");
        return 0;
    }

    check(static_cast<bool>(result), "openMessage refused a valid envelope");
    check(reported.empty(), "openMessage reported a failure yet gave a result");
    check(copy[ref.bodyEnd] == '\0', "openMessage did not cut the text at the end tag");
    check(std::memcmp(copy.data(), text.data(), ref.bodyEnd) == 0, "openMessage changed the text before the end tag");

    const reference::Body body = reference::repair(text, ref);
    check(report.body.expected == body.expected, "report: wrong count called for");
    check(report.body.found == body.found, "report: wrong count of significant characters");
    check(report.body.repairs == body.repairs, "report: different repairs");
    check(report.body.broken == body.broken, "report: different marks left in place");
    const std::vector<unsigned char> decoded = reference::decode(body.body, ref);
    const std::vector<unsigned char> plain = reference::plain(decoded, ref, referenceCipher(key));
    const auto length = static_cast<std::size_t>(ref.n - ref.pad);
    check(report.plaintext.looksRight() == reference::looksRight({plain.data(), length}),
          "report: different verdict on the plaintext");
    check(report.plaintext.sealedText() ==
              (length > 0 && plain[length - 1] == 0 && std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length), 0) == 1),
          "report: different verdict on a sealed text");
    if (destination == qv::Destination::Window) {
        const std::vector<unsigned char> window = reference::window(plain.data(), length);
        check(outLength >= 1 && static_cast<std::size_t>(outLength) == window.size(), "window form: wrong size");
        check(result.size() >= window.size(), "window form: buffer smaller than its size");
        check(std::memcmp(result.data(), window.data(), window.size()) == 0, "window form: wrong bytes");
    } else {
        check(outLength == ref.n - ref.pad, "exact form: size is not the length field minus the pad field");
        check(result.size() > length, "exact form: no zero byte after the plaintext");
        check(std::memcmp(result.data(), plain.data(), length) == 0, "exact form: wrong plaintext bytes");
        check(std::all_of(result.data() + length, result.data() + result.size(), [](unsigned char c) { return c == 0; }),
              "exact form: bytes after the plaintext are not zero");
    }

    // The streaming form: the body through the repairs of the check, which openMessage made by
    // the same checkBody the streaming front ends call and which was held to the reference above
    // (a second call on the same bytes would only cost the time of one more).
    const qv::BodyCheck& streamCheck = report.body;
    std::vector<unsigned char> streamed;
    const qv::BodyDecoder::Sink sink = [&](unsigned char* b, std::size_t n) { streamed.insert(streamed.end(), b, b + n); };
    {
        qv::BodyDecoder decoder(where.n, where.pad);
        check(qv::decodeBody(source, where, streamCheck, decoder, sink), "decodeBody: the source fell short");
        check(streamed.size() == length && std::equal(streamed.begin(), streamed.end(), decoded.begin()),
              "decodeBody through the repairs: wrong bytes");
        check(decoder.significantCharacters() == reference::significantIn(body.body), "decodeBody: wrong count");
    }

    // The body through the decoder in chunks of 1 to 64 bytes: it hands out the L decoded bytes
    // still enciphered.
    const std::size_t chunk = 1 + destByte / 4 % 64;
    streamed.clear();
    qv::BodyDecoder decoder(where.n, where.pad);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.body.data());
    for (std::size_t p = 0; p < body.body.size(); p += chunk)
        decoder.feed(bytes + p, std::min(chunk, body.body.size() - p), sink);
    decoder.finish(sink);
    check(streamed.size() == length, "BodyDecoder: wrong number of plaintext bytes");
    check(std::equal(streamed.begin(), streamed.end(), decoded.begin()), "BodyDecoder: wrong bytes when fed in chunks");
    check(decoder.significantCharacters() == reference::significantIn(body.body), "BodyDecoder: wrong count of significant characters");
    return 0;
}
