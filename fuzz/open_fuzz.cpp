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
//
// The repairs of a damaged body are modelled the same way: whole-string edits, one after the
// other, where the core runs a byte-at-a-time filter with bytes held back across its chunks. The
// plaintext check is modelled by decoding code points, where the core follows byte ranges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/settings.h"
#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/messages.h"
#include "seal/plaintext.h"
#include "seal/repair.h"
#include "seal/seal.h"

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
    std::size_t beginAt = 0;
    std::size_t fieldsEnd = 0;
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
    r.beginAt = begin;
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
std::vector<unsigned char> referenceDecode(std::string_view body, const Reference& r)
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
std::string referencePrefix(std::string_view t, std::size_t beginAt)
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
std::optional<std::string> referenceUnquote(std::string_view body, const std::string& prefix)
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

std::string referenceUnescape(std::string_view body)
{
    static const std::pair<std::string_view, char> escapes[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#34;", '"'}};
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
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

std::string referenceUntypeset(std::string_view body)
{
    static const std::pair<std::string_view, std::string_view> marks[] = {{"\u2018", "'"}, {"\u2019", "'"},
        {"\u201A", "'"}, {"\u201B", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""}, {"\u201F", "\""},
        {"\u2013", "-"}, {"\u2014", "--"}, {"\u2026", "..."}};
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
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

struct ReferenceBody {
    std::string body;  // from the end of the fields to the end tag, repaired where that made it exact
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    qv::Repairs repairs = 0;
};

// Repairs are tried only on a wrong count: the quote prefix (where every line carries it), then
// escapes on top, then typographic characters on top, and the first exact count wins.
ReferenceBody referenceRepair(std::string_view t, const Reference& r)
{
    ReferenceBody b;
    b.body = std::string(t.substr(r.fieldsEnd, r.bodyEnd - r.fieldsEnd));
    b.expected = 4 * ((static_cast<std::uint64_t>(r.n) + 2) / 3);
    b.found = significantIn(b.body);
    if (b.found == b.expected)
        return b;
    std::string current = b.body;
    qv::Repairs changed = 0;
    if (const std::string prefix = referencePrefix(t, r.beginAt); !prefix.empty()) {
        if (const std::optional<std::string> unquoted = referenceUnquote(current, prefix)) {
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
        std::string edited = next == qv::repairHtmlEscapes ? referenceUnescape(current) : referenceUntypeset(current);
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

bool referenceUtf8(std::span<const unsigned char> s)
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
bool referenceLooksRight(std::span<const unsigned char> p)
{
    if (p.empty())
        return true;
    std::span<const unsigned char> text = p.back() == 0 ? p.first(p.size() - 1) : p;
    for (const unsigned char c : text) {
        if (c == 0 || c == 0x7F || (c < 0x20 && c != 0x1B && (c < 0x09 || c > 0x0D)))
            return false;
    }
    if (referenceUtf8(text))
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

    const ReferenceBody body = referenceRepair(text, ref);
    check(report.body.expected == body.expected, "report: wrong count called for");
    check(report.body.found == body.found, "report: wrong count of significant characters");
    check(report.body.repairs == body.repairs, "report: different repairs");
    const std::vector<unsigned char> decoded = referenceDecode(body.body, ref);
    const std::vector<unsigned char> plain = referencePlain(decoded, ref, key);
    const auto length = static_cast<std::size_t>(ref.n - ref.pad);
    check(report.plaintext.looksRight() == referenceLooksRight({plain.data(), length}),
          "report: different verdict on the plaintext");
    check(report.plaintext.sealedText() ==
              (length > 0 && plain[length - 1] == 0 && std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length), 0) == 1),
          "report: different verdict on a sealed text");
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

    // The streaming form: the check first, then the body through its repairs.
    const qv::BodyCheck streamCheck = qv::checkBody(source, where);
    check(streamCheck.found == body.found && streamCheck.expected == body.expected, "checkBody: wrong counts");
    check(streamCheck.repairs == body.repairs, "checkBody: different repairs");
    std::vector<unsigned char> streamed;
    const qv::BodyDecoder::Sink sink = [&](unsigned char* b, std::size_t n) { streamed.insert(streamed.end(), b, b + n); };
    {
        qv::BodyDecoder decoder(where.n, where.pad);
        check(qv::decodeBody(source, where, streamCheck, decoder, sink), "decodeBody: the source fell short");
        check(streamed.size() == length && std::equal(streamed.begin(), streamed.end(), decoded.begin()),
              "decodeBody through the repairs: wrong bytes");
        check(decoder.significantCharacters() == significantIn(body.body), "decodeBody: wrong count");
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
    check(decoder.significantCharacters() == significantIn(body.body), "BodyDecoder: wrong count of significant characters");
    return 0;
}
