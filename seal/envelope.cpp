#include "envelope.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "armour.h"
#include "threads.h"

namespace qv {

namespace {

constexpr std::size_t chunkBytes = 48 * 1024;  // a multiple of 3 and of 8: whole groups, whole cipher blocks
// Reading a body from its source: large reads, few calls; gathering its significant characters:
// a stage that stays in the first-level cache.
constexpr std::size_t readBytes = 256 * 1024;
constexpr std::size_t stageBytes = 16 * 1024;

// A window that grows is read afresh: the old block goes back before the larger one is taken, so
// the heap hands out the same pages again instead of faulting in new ones beside them.
void renew(Buffer& buf, std::size_t size)
{
    buf.reset();
    buf = Buffer(size);
}

// The armour of every 12-bit half of a group: its two characters, each ampersand followed by its
// space, padded to four bytes, and how many of those bytes count. A group is then two table
// copies with no branch, whatever ampersands it holds.
struct ArmourTables {
    char half[4096][4];
    unsigned char length[4096];
};
constexpr ArmourTables makeArmourTables()
{
    ArmourTables t{};
    for (int i = 0; i < 4096; ++i) {
        int n = 0;
        for (const int value : {i >> 6, i & 63}) {
            t.half[i][n++] = static_cast<char>(charOffset + value);
            if (charOffset + value == '&')  // the space keeps mail programs from reading an entity
                t.half[i][n++] = ' ';
        }
        t.length[i] = static_cast<unsigned char>(n);
    }
    return t;
}
constexpr ArmourTables armourTables = makeArmourTables();

using armour::insignificant;

// Byte-at-a-time reading of a text that ends at its first zero byte.
class Cursor {
public:
    Cursor(Source& source, std::uint64_t pos) : source_(source), base_(pos) {}

    int peek()
    {
        if (i_ == n_) {
            base_ += n_;
            n_ = source_.readAt(base_, buf_.data(), buf_.size());
            i_ = 0;
            if (n_ == 0)
                return -1;
        }
        const int c = buf_[i_];
        return c == 0 ? -1 : c;
    }
    void advance() noexcept { ++i_; }
    std::uint64_t pos() const noexcept { return base_ + i_; }
    void seek(std::uint64_t pos) noexcept
    {
        base_ = pos;
        i_ = n_ = 0;
    }

private:
    Source& source_;
    std::array<unsigned char, 4096> buf_{};
    std::uint64_t base_;
    std::size_t i_ = 0;
    std::size_t n_ = 0;
};

// A signed 32-bit decimal as the C library reads one: leading white space, an optional sign,
// digits, saturation at the limits; with no digit the value is 0 and the position stays where
// the number was to begin. `written`, when given, gets the sign and digits as they stand (a very
// long run shortened in its middle), and `beyond` whether the value was saturated.
std::int32_t readNumber(Cursor& c, std::string* written = nullptr, bool* beyond = nullptr)
{
    constexpr std::size_t keepDigits = 40;
    const std::uint64_t start = c.pos();
    for (int ch = c.peek(); ch == ' ' || (ch >= '\t' && ch <= '\r'); ch = c.peek())
        c.advance();
    bool negative = false;
    std::string text;
    if (const int ch = c.peek(); ch == '+' || ch == '-') {
        negative = ch == '-';
        text += static_cast<char>(ch);
        c.advance();
    }
    int ch = c.peek();
    if (ch < '0' || ch > '9') {
        c.seek(start);
        return 0;
    }
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t value = 0;
    bool saturated = false;
    std::uint64_t digits = 0;
    std::string last;  // the last digits of a run too long to keep whole
    for (; ch >= '0' && ch <= '9'; ch = c.peek()) {
        saturated = saturated || value * 10 + (ch - '0') > limit;
        value = std::min<std::int64_t>(value * 10 + (ch - '0'), limit);
        if (++digits <= keepDigits) {
            text += static_cast<char>(ch);
        } else {
            last += static_cast<char>(ch);
            if (last.size() > 8)
                last.erase(0, 1);
        }
        c.advance();
    }
    if (digits > keepDigits)
        text += "..." + last + " (" + std::to_string(digits) + " digits)";
    if (written != nullptr)
        *written = std::move(text);
    if (beyond != nullptr)
        *beyond = saturated;
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The bytes the end tag's search passes over, each once and in order, to the glance.
class Glancer {
public:
    explicit Glancer(armour::Glance& glance) : glance_(glance) {}
    void see(const unsigned char* p, std::size_t n) noexcept
    {
        if (n == 0)
            return;
        if (ampersandLast_ && armour::startsEntity(p[0]))
            glance_.entity = true;  // an entity's start split between two reads
        join(p, std::min<std::size_t>(n, 2));
        for (std::size_t i = 0; i < n && headCount_ < 2; ++i)
            head_[headCount_++] = p[i];
        advanceTail(p, n);
        armour::survey(p, n, glance_);
        ampersandLast_ = p[n - 1] == '&';
    }
    // What another glancer saw of the bytes right after these, as if this one had seen them.
    void append(const Glancer& later) noexcept
    {
        if (later.headCount_ == 0)
            return;
        if (ampersandLast_ && armour::startsEntity(later.head_[0]))
            glance_.entity = true;
        join(later.head_.data(), later.headCount_);
        for (std::size_t i = 0; i < later.headCount_ && headCount_ < 2; ++i)
            head_[headCount_++] = later.head_[i];
        if (later.headCount_ == 2) {
            tail_ = later.tail_;  // it saw two bytes or more: its last ones are the last
            tailCount_ = later.tailCount_;
        } else {
            advanceTail(later.head_.data(), later.headCount_);
        }
        glance_.significant += later.glance_.significant;
        glance_.entity = glance_.entity || later.glance_.entity;
        glance_.typographic = glance_.typographic || later.glance_.typographic;
        glance_.outside = glance_.outside || later.glance_.outside;
        glance_.quoteLeft = glance_.quoteLeft || later.glance_.quoteLeft;
        ampersandLast_ = later.ampersandLast_;
    }

private:
    // The triples of bytes (a quote mark left) that straddle the bytes seen before and the n (at
    // most two) that come next; the last two bytes then move on.
    void join(const unsigned char* next, std::size_t n) noexcept
    {
        unsigned char run[4];
        std::size_t k = 0;
        for (std::size_t i = 0; i < tailCount_; ++i)
            run[k++] = tail_[i];
        for (std::size_t i = 0; i < n; ++i)
            run[k++] = next[i];
        for (std::size_t i = 0; i < tailCount_ && i + 2 < k; ++i)
            if (armour::quoteLeftAt(run[i], run[i + 1], run[i + 2]))
                glance_.quoteLeft = true;
    }
    void advanceTail(const unsigned char* p, std::size_t n) noexcept
    {
        if (n >= 2) {
            tail_ = {p[n - 2], p[n - 1]};
            tailCount_ = 2;
        } else if (n == 1) {
            tail_ = {tailCount_ > 0 ? tail_[tailCount_ - 1] : static_cast<unsigned char>(0), p[0]};
            tailCount_ = std::min<std::size_t>(tailCount_ + 1, 2);
            if (tailCount_ == 1)
                tail_[0] = p[0];
        }
    }

    armour::Glance& glance_;
    bool ampersandLast_ = false;
    std::array<unsigned char, 2> head_{};  // the first two bytes seen
    std::size_t headCount_ = 0;
    std::array<unsigned char, 2> tail_{};  // the last two bytes seen
    std::size_t tailCount_ = 0;
};

// Where a search for a tag stopped without finding it.
enum class Searched { TextEnded, LimitReached };

// First occurrence of needle at or after from, in a text that ends at its first zero byte. A
// glancer, when given, sees every byte from `from` up to the needle. With a limit, only an
// occurrence that starts before it is looked for, the glancer sees no byte at or past it, and
// `stopped` tells whether the search ran into the limit or the text's end.
// A search given `abandoned` gives up, finding nothing, once that says so.
// `scratch`, when given, is the buffer to read into, kept by the caller for its next search; a
// search with one starts with windows as large as it holds.
std::optional<std::uint64_t> findInText(Source& source, std::uint64_t from, std::string_view needle,
    Glancer* glancer = nullptr, std::uint64_t limit = UINT64_MAX, Searched* stopped = nullptr,
    const std::function<bool()>& abandoned = {}, Buffer* scratch = nullptr)
{
    if (stopped != nullptr)
        *stopped = Searched::TextEnded;
    // The window starts small, for the short texts of the desktop program, and grows.
    const std::size_t maxWindow = readBytes;
    Buffer own;
    Buffer& buf = scratch != nullptr ? *scratch : own;
    std::size_t window = std::clamp<std::size_t>(buf.size(), 4096, maxWindow);
    std::uint64_t pos = from;
    // Scan for the needle's first lowercase letter, which the armour never writes, so that a
    // long body is passed over at memchr's speed.
    const std::size_t k = needle.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos
                              ? 0 : needle.find_first_of("abcdefghijklmnopqrstuvwxyz");
    for (;; window = std::min(window * 2, maxWindow)) {
        if (abandoned && abandoned())
            return std::nullopt;
        if (buf.size() < window)
            renew(buf, window);
        // Up to the limit, and the bytes of a needle that starts just before it.
        const std::uint64_t room = limit - pos > UINT64_MAX - needle.size() ? UINT64_MAX : limit - pos + needle.size() - 1;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(window, room));
        std::size_t got = source.readAt(pos, buf.data(), want);
        bool ended = got < want;
        if (const void* zero = std::memchr(buf.data(), 0, got)) {
            got = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - buf.data());
            ended = true;
        }
        const bool last = !ended && want < window;  // the limit's window, read whole
        for (const unsigned char* q = buf.data() + k; q < buf.data() + got;) {
            const auto* hit = static_cast<const unsigned char*>(std::memchr(q, needle[k], static_cast<std::size_t>(buf.data() + got - q)));
            if (hit == nullptr)
                break;
            const unsigned char* startOf = hit - k;
            if (startOf + needle.size() <= buf.data() + got && std::memcmp(startOf, needle.data(), needle.size()) == 0) {
                if (glancer != nullptr)
                    glancer->see(buf.data(), static_cast<std::size_t>(startOf - buf.data()));
                return pos + static_cast<std::uint64_t>(startOf - buf.data());
            }
            q = hit + 1;
        }
        if (ended)
            return std::nullopt;
        // A tag may straddle two windows: the next one starts with this one's last bytes, which
        // the glancer sees with it.
        const std::size_t next = got - (needle.size() - 1);
        if (glancer != nullptr)
            glancer->see(buf.data(), next);
        pos += next;
        if (last) {
            if (stopped != nullptr)
                *stopped = Searched::LimitReached;
            return std::nullopt;
        }
    }
}

// The end tag's search from the body's first byte. A long body that a second thread may read at
// the same time is searched in pieces, which this thread and a helper take in turn, so that both
// are done together whatever each one's speed. The pieces' glances then join in order, up to the
// first piece that holds the tag or the text's end: the same tag and the same glance as one search
// from the start.
std::optional<std::uint64_t> findEndTag(Source& text, std::uint64_t bodyStart, Glancer& glancer)
{
    constexpr std::uint64_t splitAbove = 4 * 1024 * 1024;  // below it, a thread costs more than it saves
    const std::optional<std::uint64_t> size = text.sharedSize();
    if (!secondThread || !size || *size <= bodyStart || *size - bodyStart < splitAbove)
        return findInText(text, bodyStart, endTag, &glancer);
    struct Piece {
        armour::Glance glance;
        Glancer glancer{glance};
        std::optional<std::uint64_t> end;
        Searched stopped = Searched::TextEnded;
    };
    const std::uint64_t span = *size - bodyStart;
    const auto count = static_cast<std::size_t>((span + searchPieceBytes - 1) / searchPieceBytes);
    const auto pieces = std::make_unique<Piece[]>(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> decided{count};  // the first piece known to hold the tag or the text's end
    std::atomic<bool> failed{false};          // a thread's search threw: the other stops too
    const auto searchPieces = [&] {
        Buffer scratch(readBytes);  // each thread's own, kept from piece to piece
        for (std::size_t k = next++; k < count && k <= decided.load() && !failed.load(); k = next++) {
            Piece& piece = pieces[k];
            const std::uint64_t from = bodyStart + k * searchPieceBytes;
            // The last piece runs to the text's end, wherever that now is.
            const std::uint64_t limit = k + 1 == count ? UINT64_MAX : from + searchPieceBytes;
            // A piece after the one that decided the search is not needed.
            const auto abandoned = [&] { return failed.load() || decided.load() < k; };
            piece.end = findInText(text, from, endTag, k == 0 ? &glancer : &piece.glancer, limit, &piece.stopped,
                abandoned, &scratch);
            if (abandoned() || (!piece.end && piece.stopped == Searched::LimitReached))
                continue;
            std::size_t was = decided.load();
            while (k < was && !decided.compare_exchange_weak(was, k)) {
            }
        }
    };
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            searchPieces();
        } catch (...) {
            failure = std::current_exception();
            failed = true;
        }
    });
    try {
        searchPieces();
    } catch (...) {
        failed = true;
        helper.join();
        throw;
    }
    helper.join();
    if (failure)
        std::rethrow_exception(failure);
    for (std::size_t k = 0; k < count; ++k) {
        const Piece& piece = pieces[k];
        if (k > 0)
            glancer.append(piece.glancer);
        if (piece.end || piece.stopped == Searched::TextEnded)
            return piece.end;
    }
    return std::nullopt;  // not reached: the last piece runs to the text's end
}

// The first begin tag in a text that ends at its first zero byte: where it starts and how long
// it is. The windows overlap by the longest tag less one byte, so a tag across their edge is found
// whole in the next one.
std::optional<std::pair<std::uint64_t, std::size_t>> findBeginTagIn(Source& source)
{
    std::size_t window = 4096;
    Buffer buf;
    std::uint64_t pos = 0;
    for (;; window = std::min(window * 2, readBytes)) {
        if (buf.size() < window)
            renew(buf, window);
        std::size_t got = source.readAt(pos, buf.data(), window);
        bool ended = got < window;
        if (const void* zero = std::memchr(buf.data(), 0, got)) {
            got = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - buf.data());
            ended = true;
        }
        if (const std::optional<TagMatch> m = findBeginTag(buf.data(), got, !ended))
            return std::pair{pos + m->at, m->length};
        if (ended)
            return std::nullopt;
        pos += got - (maxBeginTagBytes - 1);
    }
}

constexpr bool tagBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == 0xA0; }

}  // namespace

int countDigits(long long n) noexcept
{
    unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    int digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return n < 0 ? digits + 1 : digits;
}

std::optional<Shape> shapeFor(std::int64_t plainLength) noexcept
{
    if (plainLength < 1)
        return std::nullopt;
    const std::int64_t pad = (3 - plainLength % 3) % 3;
    const std::int64_t n = plainLength + pad;
    if (n > maxCount || envelopeSize(static_cast<std::int32_t>(n), 0) > maxCount)
        return std::nullopt;
    return Shape{static_cast<std::int32_t>(plainLength), static_cast<std::int32_t>(pad), static_cast<std::int32_t>(n)};
}

std::string beginTagLine(const Shape& shape)
{
    std::string line(beginTag);
    line += ' ';
    line += std::to_string(shape.n);
    line += ' ';
    line += std::to_string(shape.pad);
    line += "\r\n";
    return line;
}

std::int64_t envelopeSize(std::int32_t n, std::int64_t ampersands) noexcept
{
    const std::int64_t bytes = n;
    return 51 + countDigits(n) + 4 * (bytes / 3) + ampersands + 2 * (bytes / lineBytes);
}

// --- writing ---

EnvelopeWriter::EnvelopeWriter(std::span<const unsigned char> key, const Shape& shape)
    : cipher_(key, CfbCipher::Direction::Seal)
    , shape_(shape)
    , scratch_(
          static_cast<std::size_t>(std::clamp<std::int64_t>(shape.length, 1, chunkBytes))) // a short message's size
{
}

char* EnvelopeWriter::emitGroup(const unsigned char* b, char* out) noexcept
{
    const unsigned v = (unsigned{b[0]} << 16) | (unsigned{b[1]} << 8) | b[2];
    const unsigned hi = v >> 12;
    const unsigned lo = v & 0xFFF;
    std::memcpy(out, armourTables.half[hi], 4);
    out += armourTables.length[hi];
    std::memcpy(out, armourTables.half[lo], 4);
    out += armourTables.length[lo];
    if (++groupInLine_ == lineGroups) {
        *out++ = '\r';
        *out++ = '\n';
        groupInLine_ = 0;
    }
    return out;
}

std::size_t EnvelopeWriter::armour(const unsigned char* bytes, std::size_t n, char* out) noexcept
{
    armoured_ += static_cast<std::int64_t>(n);
    char* o = out;
    if (pendingCount_ > 0) {
        while (pendingCount_ < 3 && n > 0) {
            pending_[pendingCount_++] = *bytes++;
            --n;
        }
        if (pendingCount_ < 3)
            return 0;
        o = emitGroup(pending_, o);
        pendingCount_ = 0;
    }
    // Whole groups, a line's worth at a time.
    while (n >= 3) {
        std::size_t run = std::min<std::size_t>(n / 3, static_cast<std::size_t>(lineGroups - groupInLine_));
        n -= run * 3;
        groupInLine_ += static_cast<int>(run);
        for (; run > 0; --run, bytes += 3) {
            const unsigned v = (unsigned{bytes[0]} << 16) | (unsigned{bytes[1]} << 8) | bytes[2];
            const unsigned hi = v >> 12;
            const unsigned lo = v & 0xFFF;
            std::memcpy(o, armourTables.half[hi], 4);
            o += armourTables.length[hi];
            std::memcpy(o, armourTables.half[lo], 4);
            o += armourTables.length[lo];
        }
        if (groupInLine_ == lineGroups) {
            *o++ = '\r';
            *o++ = '\n';
            groupInLine_ = 0;
        }
    }
    while (n > 0) {
        pending_[pendingCount_++] = *bytes++;
        --n;
    }
    return static_cast<std::size_t>(o - out);
}

void EnvelopeWriter::encipher(const unsigned char* plain, unsigned char* cipher, std::size_t n)
{
    if (static_cast<std::uint64_t>(enciphered_) + n > static_cast<std::uint64_t>(shape_.length))
        throw std::logic_error("more plaintext than the envelope's length field announces");
    enciphered_ += static_cast<std::int64_t>(n);
    cipher_.apply(plain, cipher, n);
}

std::size_t EnvelopeWriter::write(const unsigned char* plain, std::size_t n, char* out)
{
    std::size_t written = 0;
    while (n > 0) {
        const std::size_t step = std::min(n, scratch_.size());
        encipher(plain, scratch_.data(), step);
        written += armour(scratch_.data(), step, out + written);
        plain += step;
        n -= step;
    }
    return written;
}

std::size_t EnvelopeWriter::finish(char* out)
{
    if (armoured_ != shape_.length)
        throw std::logic_error("the envelope's plaintext is incomplete");
    const unsigned char zeros[2] = {0, 0};  // pad bytes stand in the body unenciphered
    std::size_t written = armour(zeros, static_cast<std::size_t>(shape_.pad), out);
    std::memcpy(out + written, "\r\n", 2);
    written += 2;
    std::memcpy(out + written, endTag.data(), endTag.size());
    written += endTag.size();
    wipe(pending_, sizeof pending_);
    return written;
}

// --- reading ---

std::size_t beginTagAt(const unsigned char* p, std::size_t n, bool* undecided) noexcept
{
    static constexpr std::string_view words[] = {"Hi,", "this", "is", "quietvault."};
    if (undecided != nullptr)
        *undecided = false;
    const auto ranOut = [&] {
        if (undecided != nullptr)
            *undecided = true;
        return std::size_t{0};
    };
    std::size_t i = 0;
    for (const std::string_view word : words) {
        if (i > 0) {
            // A run of blanks where the tag has its space: a mail program's or a word processor's
            // tab or no-break space, or more than one.
            const std::size_t run = i;
            for (;;) {
                if (i < n && tagBlank(p[i]) && i + 1 - run <= maxTagBlanks)
                    i += 1;
                else if (i + 1 < n && p[i] == 0xC2 && p[i + 1] == 0xA0 && i + 2 - run <= maxTagBlanks)
                    i += 2;
                else
                    break;
            }
            if (i + 1 >= n && (i == n || p[i] == 0xC2))
                return ranOut();  // the run, or the word after it, may go on past the bytes here
            if (i == run)
                return 0;
        }
        const std::size_t have = std::min(n - i, word.size());
        if (std::memcmp(p + i, word.data(), have) != 0)
            return 0;
        if (have < word.size())
            return ranOut();
        i += word.size();
    }
    return i;
}

std::optional<TagMatch> findBeginTag(const unsigned char* p, std::size_t n, bool more) noexcept
{
    for (const unsigned char* q = p; q < p + n;) {
        const auto* hit = static_cast<const unsigned char*>(std::memchr(q, 'H', static_cast<std::size_t>(p + n - q)));
        if (hit == nullptr)
            return std::nullopt;
        bool undecided = false;
        if (const std::size_t length = beginTagAt(hit, static_cast<std::size_t>(p + n - hit), &undecided))
            return TagMatch{static_cast<std::size_t>(hit - p), length};
        if (undecided && more)
            return std::nullopt;  // decided once the bytes after it are here
        q = hit + 1;
    }
    return std::nullopt;
}

TextEncoding encodingOf(Source& raw)
{
    unsigned char mark[byteOrderMark] = {};
    if (raw.readAt(0, mark, byteOrderMark) != byteOrderMark)
        return TextEncoding::Bytes;
    if (mark[0] == 0xFF && mark[1] == 0xFE)
        return TextEncoding::Utf16LE;
    if (mark[0] == 0xFE && mark[1] == 0xFF)
        return TextEncoding::Utf16BE;
    return TextEncoding::Bytes;
}

std::size_t TextSource::readAt(std::uint64_t pos, unsigned char* dst, std::size_t n)
{
    if (encoding_ == TextEncoding::Bytes)
        return raw_.readAt(pos, dst, n);
    // Each unit stands at a fixed place, so any position is read at once; a trailing odd byte is
    // no unit.
    const bool little = encoding_ == TextEncoding::Utf16LE;
    std::array<unsigned char, 32 * 1024> units;
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = std::min(n - done, units.size() / 2);
        const std::size_t got = raw_.readAt(byteOrderMark + 2 * (pos + done), units.data(), 2 * want);
        for (std::size_t i = 0; i < got / 2; ++i) {
            const unsigned a = units[2 * i];
            const unsigned b = units[2 * i + 1];
            dst[done + i] = narrowUnit(little ? a | (b << 8) : (a << 8) | b);
        }
        done += got / 2;
        if (got < 2 * want)
            break;
    }
    return done;
}

std::optional<std::uint64_t> TextSource::sharedSize()
{
    const std::optional<std::uint64_t> size = raw_.sharedSize();
    if (!size || encoding_ == TextEncoding::Bytes)
        return size;
    return *size > byteOrderMark ? (*size - byteOrderMark) / 2 : 0;
}

std::size_t MemorySource::readAt(std::uint64_t pos, unsigned char* dst, std::size_t n)
{
    if (pos >= bytes_.size())
        return 0;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - pos));  // at most n
    std::memcpy(dst, bytes_.data() + pos, take);
    return take;
}

const Failure& failureFor(OpenError error) noexcept
{
    switch (error) {
    case OpenError::NoBeginTag: return msg::noBeginTag;
    case OpenError::BadLength: return msg::badLength;
    case OpenError::NoEndTag:
    case OpenError::None: break;
    }
    return msg::noEndTag;
}

Location locateEnvelope(Source& raw)
{
    Location where;
    where.encoding = encodingOf(raw);
    TextSource text(raw, where.encoding);
    const std::optional<std::pair<std::uint64_t, std::size_t>> begin = findBeginTagIn(text);
    if (!begin) {
        where.error = OpenError::NoBeginTag;
        return where;
    }
    where.beginAt = begin->first;
    where.tagEnd = begin->first + begin->second;
    Cursor c(text, where.tagEnd);
    bool beyond = false;
    where.n = readNumber(c, &where.lengthWritten, &beyond);
    if (where.n <= 0) {
        where.error = OpenError::BadLength;
        return where;
    }
    where.pad = readNumber(c);
    if (where.pad < 0 || where.pad > where.n) {  // a pad above the length is no envelope we wrote
        where.error = OpenError::BadLength;
        return where;
    }
    if (beyond)
        where.evidence |= evidenceLengthBeyond;
    if (where.pad > 2 || where.n % 3 != 0)
        where.evidence |= evidenceFields;
    where.fieldsEnd = c.pos();
    for (int ch = c.peek(); ch >= 0 && insignificant(static_cast<unsigned>(ch)); ch = c.peek()) {
        where.glance.typographic = where.glance.typographic || ch == 0xE2;
        c.advance();
    }
    if (c.peek() < 0) {
        where.error = OpenError::NoEndTag;
        return where;
    }
    where.bodyStart = c.pos();
    Glancer glancer(where.glance);
    const std::optional<std::uint64_t> end = findEndTag(text, where.bodyStart, glancer);
    if (!end || *end == where.bodyStart) {
        where.error = OpenError::NoEndTag;
        return where;
    }
    where.bodyEnd = *end;
    return where;
}

BodyDecoder::BodyDecoder(std::int32_t n, std::int32_t pad)
    : n_(static_cast<std::uint64_t>(n))
    , length_(static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(pad))
    , decoded_(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, (n_ / 3 + 1) * 3)) + slack)
{
}

void BodyDecoder::flush(const Sink& sink)
{
    const std::uint64_t wanted = emitted_ < length_ ? length_ - emitted_ : 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(decodedFill_, wanted));
    if (take > 0) {
        sink(decoded_.data(), take);
        emitted_ += take;
    }
    // The next run overwrites what is here, and the buffer is wiped when it is released: wiping
    // it at every flush as well would write the whole result once more.
    decodedFill_ = 0;
}

// Decodes the significant characters chars[0, n) on from where the last run ended.
void BodyDecoder::decodeRun(const unsigned char* chars, std::size_t n, const Sink& sink)
{
    const unsigned char* p = chars;
    const unsigned char* const end = chars + n;
    if (carried_ > 0) {
        while (carried_ < 4 && p < end)
            carry_[carried_++] = *p++;
        if (carried_ < 4)
            return;
        if (room() == 0)
            flush(sink);
        armour::decodeGroups(carry_, 1, decoded_.data() + decodedFill_);
        decodedFill_ += 3;
        produced_ += 3;
        carried_ = 0;
    }
    while (produced_ < n_ && end - p >= 4) {
        if (room() == 0)
            flush(sink);
        const std::uint64_t needed = (n_ - produced_ + 2) / 3;  // groups until N bytes stand
        const std::size_t groups = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(end - p) / 4, needed, room()}));
        armour::decodeGroups(p, groups, decoded_.data() + decodedFill_);
        decodedFill_ += 3 * groups;
        produced_ += 3 * groups;
        p += 4 * groups;
    }
    if (produced_ < n_)
        while (p < end)
            carry_[carried_++] = *p++;
}

void BodyDecoder::feed(const unsigned char* body, std::size_t len, const Sink& sink)
{
    while (len > 0) {
        if (produced_ >= n_) {
            // Characters beyond the N bytes are ignored, but counted to tell a damaged envelope.
            significant_ += armour::count(body, len);
            return;
        }
        const std::size_t take = std::min(len, stageBytes);
        // The stage is as large as the pieces fed, up to stageBytes: a short body gets a short one.
        if (stage_.size() < take + stageSlack)
            stage_ = Buffer(take + stageSlack);
        const std::size_t kept = armour::compact(body, take, stage_.data());
        significant_ += kept;
        decodeRun(stage_.data(), kept, sink);
        body += take;
        len -= take;
    }
}

void BodyDecoder::finish(const Sink& sink)
{
    if (carried_ > 0 && produced_ < n_) {
        // Characters not gathered count as value 0, the alphabet's first character.
        while (carried_ < 4)
            carry_[carried_++] = static_cast<unsigned char>(charOffset);
        decodeRun(nullptr, 0, sink);
    }
    carried_ = 0;
    while (produced_ < n_) {
        if (room() == 0)
            flush(sink);
        const std::size_t groups = static_cast<std::size_t>(std::min<std::uint64_t>((n_ - produced_ + 2) / 3, room()));
        std::memset(decoded_.data() + decodedFill_, 0, 3 * groups);  // a body that ended early
        decodedFill_ += 3 * groups;
        produced_ += 3 * groups;
    }
    flush(sink);
}

bool decodeBody(Source& raw, const Location& where, BodyDecoder& decoder, const BodyDecoder::Sink& sink)
{
    TextSource text(raw, where.encoding);
    Buffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(readBytes, where.bodyEnd - where.bodyStart)));
    for (std::uint64_t pos = where.bodyStart; pos < where.bodyEnd;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), where.bodyEnd - pos));
        const std::size_t got = text.readAt(pos, chunk.data(), want);
        if (got == 0)
            return false;
        decoder.feed(chunk.data(), got, sink);
        pos += got;
    }
    decoder.finish(sink);
    return true;
}

}  // namespace qv
