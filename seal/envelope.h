// The envelope: a begin-tag line with the length and pad fields, the armoured body, the end tag.
// Writer and reader share everything here; sealMessage and openMessage are built on it, and so
// is quietvault-cli, which streams through the same writer and reader in small chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "armour.h"
#include "buffer.h"
#include "cipher.h"
#include "messages.h"

namespace qv {

inline constexpr std::string_view beginTag = "Hi, this is quietvault.";
inline constexpr std::string_view endTag = "Goodbye! SeeYouLater";
inline constexpr std::array<unsigned char, 8> sealIv{'T', 'q', '8', '#', 'W', 'm', '2', 'z'};
inline constexpr int groupBytes = 3;
inline constexpr int groupChars = 4;
inline constexpr int charOffset = 33;
inline constexpr int lineBytes = 57;
inline constexpr int lineGroups = lineBytes / groupBytes;
inline constexpr std::int32_t maxCount = INT32_MAX;  // every count of the format is signed 32-bit
inline constexpr std::size_t maxKeyBytes = 56;
inline constexpr std::size_t minKeyBytes = 5;

// Characters in the decimal form of n, the sign included.
int countDigits(long long n) noexcept;

// L plaintext bytes, P pad bytes, N = L + P bytes in the body.
struct Shape {
    std::int32_t length = 0;
    std::int32_t pad = 0;
    std::int32_t n = 0;
};

// The shape of a plaintext of plainLength bytes, or nothing when the envelope would not fit the
// format's 32-bit counts (its length field, or its whole size without ampersands).
std::optional<Shape> shapeFor(std::int64_t plainLength) noexcept;

// "Hi, this is quietvault. N P\r\n"
std::string beginTagLine(const Shape& shape);

// The envelope's size, terminator included, when its body holds `ampersands` ampersands.
std::int64_t envelopeSize(std::int32_t n, std::int64_t ampersands) noexcept;

// Seals a plaintext incrementally: feed its bytes in chunks of any size, then finish. Enciphering
// and armouring are also offered apart, so that a caller can run them on two threads: each is
// called in the message's order, and the two keep separate state.
class EnvelopeWriter {
public:
    EnvelopeWriter(std::span<const unsigned char> key, const Shape& shape);

    const Shape& shape() const noexcept { return shape_; }
    // The room armour() and write() need for n bytes (the armour stores four bytes at a time, so
    // a little more than it produces), and finish() at all.
    static std::size_t maxOutput(std::size_t n) noexcept { return (n / 3 + 1) * 8 + (n / 57 + 1) * 2 + 4; }
    static constexpr std::size_t maxFinish = 64;

    // Enciphers n plaintext bytes and armours them into out (room for maxOutput(n) needed).
    std::size_t write(const unsigned char* plain, std::size_t n, char* out);

    // The two halves of write(): n plaintext bytes enciphered into cipher (may be the same bytes),
    // and n enciphered bytes armoured into out.
    void encipher(const unsigned char* plain, unsigned char* cipher, std::size_t n);
    std::size_t armour(const unsigned char* cipher, std::size_t n, char* out) noexcept;

    // The pad bytes, the last group, CR LF and the end tag; no terminator. Every one of the
    // shape's L bytes must have been armoured before.
    std::size_t finish(char* out);

private:
    char* emitGroup(const unsigned char* b, char* out) noexcept;

    CfbCipher cipher_;
    Shape shape_;
    Buffer scratch_;
    std::int64_t enciphered_ = 0;
    // Armouring state.
    unsigned char pending_[3] = {};
    int pendingCount_ = 0;
    int groupInLine_ = 0;
    std::int64_t armoured_ = 0;
};

// Random access to the text an envelope is looked for in.
class Source {
public:
    virtual ~Source() = default;
    // Up to n bytes from pos; fewer only at the end of the data, none at or past it.
    virtual std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) = 0;
    // The data's size, when readAt may also be called from a second thread at the same time: a
    // long body's end tag is then looked for on two cores. Nothing otherwise.
    virtual std::optional<std::uint64_t> sharedSize() { return std::nullopt; }
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override;
    std::optional<std::uint64_t> sharedSize() override { return bytes_.size(); }

private:
    std::span<const unsigned char> bytes_;
};

enum class OpenError { None, NoBeginTag, BadLength, NoEndTag };
const Failure& failureFor(OpenError error) noexcept;

// Evidence of damage besides the count: values no writer makes, as bits of a set. Every writer
// makes N = L + P a multiple of 3 with P from 0 to 2, leaves the P pad bytes zero, writes only the
// alphabet's characters (33 to 96) in a body and a blank only after an ampersand, and never a
// length beyond the format's 32 bits. Such an envelope is still read by the format's rules; a
// front end asks, or refuses, as for a count that is off.
enum Evidence : unsigned {
    evidenceLengthBeyond = 1U,     // a length field beyond 32 bits, read as the nearest limit
    evidenceFields = 2U,           // a pad field above 2, or a length field not a multiple of 3
    evidencePadBytes = 4U,         // pad bytes that do not decode to zero bytes
    evidenceOutsideAlphabet = 8U,  // a body character from 0x61 to 0x7F
    evidenceQuoteLeft = 16U,       // a quote mark followed by a blank, left in the body
};
using EvidenceSet = unsigned;

// A text that starts with a UTF-16 byte order mark is read as UTF-16: each code unit after the mark
// as one byte, the unit itself up to U+00FF (ASCII, and the no-break space as Windows-1252 writes it)
// and a byte a reader skips above it. Positions are then those of the units.
enum class TextEncoding { Bytes, Utf16LE, Utf16BE };
TextEncoding encodingOf(Source& raw);
inline constexpr std::size_t byteOrderMark = 2;
constexpr unsigned char narrowUnit(unsigned unit) noexcept
{
    return unit < 0x100 ? static_cast<unsigned char>(unit) : static_cast<unsigned char>(0x80);
}

// The text of a source as a reader sees it: the source itself, or its UTF-16 units narrowed.
class TextSource final : public Source {
public:
    TextSource(Source& raw, TextEncoding encoding) : raw_(raw), encoding_(encoding) {}
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override;
    std::optional<std::uint64_t> sharedSize() override;

private:
    Source& raw_;
    TextEncoding encoding_;
};

// The begin tag as a reader finds it: its words as written, a run of blanks (spaces, tabs, no-break
// spaces as UTF-8 C2 A0 or as Windows-1252 A0) where it has a space, each run at most maxTagBlanks
// bytes. The length of the tag that starts at p, within n bytes; 0 when none starts there, and then
// `undecided` tells whether the bytes matched as far as they go (more bytes may still make one).
inline constexpr std::size_t maxTagBlanks = 64;
inline constexpr std::size_t maxBeginTagBytes = 23 - 3 + 3 * maxTagBlanks;
std::size_t beginTagAt(const unsigned char* p, std::size_t n, bool* undecided = nullptr) noexcept;
// The first begin tag in the n bytes at p: where it starts and its length. When `more` says that
// more bytes follow, a start that the n bytes cannot decide ends the search, finding nothing: it
// and the bytes after it (fewer than maxBeginTagBytes, no line end among them) are to be looked at
// again with what follows.
struct TagMatch {
    std::size_t at = 0;
    std::size_t length = 0;
};
std::optional<TagMatch> findBeginTag(const unsigned char* p, std::size_t n, bool more) noexcept;

// Where the first envelope stands in a text; the text ends at its first zero byte.
struct Location {
    OpenError error = OpenError::None;
    TextEncoding encoding = TextEncoding::Bytes;  // positions below are in the text as read
    std::int32_t n = 0;
    std::int32_t pad = 0;
    std::string lengthWritten;    // the length field as it stands in the text, sign and digits
    EvidenceSet evidence = 0;     // what the begin-tag line's fields show (evidenceLengthBeyond, evidenceFields)
    std::uint64_t beginAt = 0;    // the begin tag's first byte
    std::uint64_t tagEnd = 0;     // right after the begin tag
    std::uint64_t fieldsEnd = 0;  // where reading the pad field ended
    std::uint64_t bodyStart = 0;  // the body's first significant byte
    std::uint64_t bodyEnd = 0;    // where the end tag begins
    // What the end tag's search saw on its way from fieldsEnd to bodyEnd, so that a body is read
    // once to find and check it: its significant characters and the first marks of a mangling
    // (repair.h).
    armour::Glance glance;

    // The plaintext bytes the body carries: L = N - P (a pad above the length is no envelope).
    std::uint64_t length() const noexcept { return static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(pad); }
};
// The source is the text's bytes as they lie; a UTF-16 one is read through a TextSource, and every
// reader of the location (checkBody, decodeBody) reads it the same way.
Location locateEnvelope(Source& text);
// A long body that two threads may read at once is searched for its end tag in pieces of this
// many bytes, which the threads take in turn.
inline constexpr std::uint64_t searchPieceBytes = 2 * 1024 * 1024;

// Decodes a body incrementally: feed the body's bytes in order, in chunks of any size, then finish.
// The first L decoded bytes, still enciphered, come out through the sink in order, in chunks; the
// sink may decipher them in place. The significant characters are gathered many at a time and
// counted as they are gathered, and runs of whole groups decode four at a time (armour.h).
class BodyDecoder {
public:
    using Sink = std::function<void(unsigned char*, std::size_t)>;

    BodyDecoder(std::int32_t n, std::int32_t pad);
    ~BodyDecoder() { wipe(carry_, sizeof carry_); }
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    void feed(const unsigned char* body, std::size_t len, const Sink& sink);
    // The body has ended: the group in progress is completed with zero bits, missing groups
    // decode as zero bytes.
    void finish(const Sink& sink);

    // Significant characters seen in the body, and how many the length field calls for.
    std::uint64_t significantCharacters() const noexcept { return significant_; }
    static std::uint64_t expectedCharacters(std::int32_t n) noexcept
    {
        return 4 * ((static_cast<std::uint64_t>(n) + 2) / 3);
    }

private:
    void decodeRun(const unsigned char* chars, std::size_t n, const Sink& sink);
    void flush(const Sink& sink);
    std::size_t room() const noexcept { return (decoded_.size() - slack - decodedFill_) / 3; }

    static constexpr std::size_t slack = 8;  // the decoding stores whole vectors past its last group
    static constexpr std::size_t stageSlack = 16; // and the gathering past its last character
    std::uint64_t n_;
    std::uint64_t length_;
    Buffer decoded_;
    Buffer stage_;  // the significant characters of the chunk being fed
    std::size_t decodedFill_ = 0;
    std::uint64_t produced_ = 0;  // bytes decoded so far
    std::uint64_t emitted_ = 0;   // bytes handed to the sink
    std::uint64_t significant_ = 0;
    unsigned char carry_[4] = {};  // the characters of a group that the last chunk left unfinished
    std::size_t carried_ = 0;
};

// Feeds the located body from the source through the decoder. False when the source gave fewer
// bytes than the location promised (a file that changed underneath).
bool decodeBody(Source& text, const Location& where, BodyDecoder& decoder, const BodyDecoder::Sink& sink);

}  // namespace qv
