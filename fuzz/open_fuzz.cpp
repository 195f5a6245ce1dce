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
// Beyond the sanitizers, every run is checked against a plain whole-buffer reading of the same
// text, written as directly from the reader's rules as possible (no chunks, no windows, no fast
// paths). The core reads through windows, cursors and a streaming decoder, and their seams are
// where a reader goes wrong without ever crashing. The streaming decoder the CLI uses is also fed
// the body in small chunks of a size the input chooses, and must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "results/settings.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/messages.h"
#include "seal/seal.h"

namespace {

// A length field calls for N + 1 bytes and N bytes deciphered, up to 2147483647: legitimate, and
// refused cleanly only where memory runs out. libFuzzer would count such an allocation against
// its memory limit as a crash, so inputs that announce more than this are left out.
constexpr std::int32_t maxFuzzedLength = 1 << 20;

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

// --- the reference reading ---

bool skipped(unsigned char c) { return c <= 0x20 || c >= 0x80; }  // zero never occurs in the text

// A signed 32-bit decimal: white space, optional sign, digits, saturated; with no digit, 0 and
// the position unchanged.
std::int32_t referenceNumber(std::string_view t, std::size_t& pos)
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

struct Reference {
    qv::OpenError error = qv::OpenError::None;
    std::int32_t n = 0;
    std::int32_t pad = 0;
    std::size_t bodyStart = 0;
    std::size_t bodyEnd = 0;
};

Reference referenceLocate(std::string_view t)
{
    Reference r;
    const std::size_t begin = t.find(qv::beginTag);
    if (begin == std::string_view::npos) {
        r.error = qv::OpenError::NoBeginTag;
        return r;
    }
    std::size_t pos = begin + qv::beginTag.size();
    r.n = referenceNumber(t, pos);
    if (r.n <= 0) {
        r.error = qv::OpenError::BadLength;
        return r;
    }
    r.pad = referenceNumber(t, pos);
    if (r.pad < 0 || r.pad > r.n) {  // a pad above the length is refused like a bad length
        r.error = qv::OpenError::BadLength;
        return r;
    }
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

// The body decoded: N bytes, still enciphered (and 3 spare zero bytes); the count of its significant
// characters.
std::vector<unsigned char> referenceDecode(std::string_view t, const Reference& r, std::uint64_t& significant)
{
    const auto n = static_cast<std::size_t>(r.n);
    std::vector<unsigned char> decoded(n + 3, 0);
    std::size_t p = r.bodyStart;
    for (std::size_t index = 0; index < n; index += 3) {
        unsigned values[4] = {};
        for (unsigned& value : values) {
            while (p < r.bodyEnd && skipped(static_cast<unsigned char>(t[p])))
                ++p;
            if (p == r.bodyEnd)
                break;
            value = static_cast<unsigned char>(t[p++]) - 33U;
        }
        const unsigned v = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        decoded[index] = static_cast<unsigned char>(v >> 16);
        decoded[index + 1] = static_cast<unsigned char>(v >> 8);
        decoded[index + 2] = static_cast<unsigned char>(v);
    }
    significant = 0;
    for (std::size_t i = r.bodyStart; i < r.bodyEnd; ++i)
        significant += skipped(static_cast<unsigned char>(t[i])) ? 0 : 1;
    return decoded;
}

// The N + 1 bytes of the exact form: the first L decoded bytes deciphered, the rest zero.
std::vector<unsigned char> referencePlain(const std::vector<unsigned char>& decoded, const Reference& r,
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
std::vector<unsigned char> referenceWindow(const unsigned char* plain, std::size_t length)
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

    // Where the core finds the envelope, and where the plain reading finds it.
    qv::MemorySource source({data, textSize});
    const qv::Location where = qv::locateEnvelope(source);
    const Reference ref = referenceLocate(text);
    check(where.error == ref.error, "locateEnvelope: different outcome");
    if (ref.error == qv::OpenError::None) {
        check(where.n == ref.n && where.pad == ref.pad, "locateEnvelope: different length or pad field");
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
    const qv::Buffer result = qv::openMessage(copy.data(), passphrase.data(), &outLength);

    if (ref.error != qv::OpenError::None) {
        check(!result, "openMessage gave a result for a text with no valid envelope");
        check(reported.size() == 1 && sameFailure(reported[0], expectedFailure(ref.error)),
              "openMessage did not report exactly the failure the text calls for");
        check(outLength == -12345, "openMessage touched outLength on failure");
        check(std::memcmp(copy.data(), text.data(), textSize) == 0, "openMessage changed the text on failure");
        return 0;
    }

    check(static_cast<bool>(result), "openMessage refused a valid envelope");
    check(reported.empty(), "openMessage reported a failure yet gave a result");
    check(copy[ref.bodyEnd] == '\0', "openMessage did not cut the text at the end tag");
    check(std::memcmp(copy.data(), text.data(), ref.bodyEnd) == 0, "openMessage changed the text before the end tag");

    std::uint64_t significant = 0;
    const std::vector<unsigned char> decoded = referenceDecode(text, ref, significant);
    const std::vector<unsigned char> plain = referencePlain(decoded, ref, key);
    const auto length = static_cast<std::size_t>(ref.n - ref.pad);
    if (destination == qv::Destination::Window) {
        const std::vector<unsigned char> window = referenceWindow(plain.data(), length);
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

    // The same body through the streaming decoder, in chunks of 1 to 64 bytes: it hands out the L
    // decoded bytes still enciphered.
    const std::size_t chunk = 1 + destByte / 4 % 64;
    std::vector<unsigned char> streamed;
    qv::BodyDecoder decoder(where.n, where.pad);
    const qv::BodyDecoder::Sink sink = [&](unsigned char* b, std::size_t n) { streamed.insert(streamed.end(), b, b + n); };
    for (std::size_t p = ref.bodyStart; p < ref.bodyEnd; p += chunk)
        decoder.feed(data + p, std::min(chunk, ref.bodyEnd - p), sink);
    decoder.finish(sink);
    check(streamed.size() == length, "BodyDecoder: wrong number of plaintext bytes");
    check(std::equal(streamed.begin(), streamed.end(), decoded.begin()), "BodyDecoder: wrong bytes when fed in chunks");
    check(decoder.significantCharacters() == significant, "BodyDecoder: wrong count of significant characters");
    return 0;
}
