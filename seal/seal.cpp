/*
 * Seals a text or byte buffer into an envelope held in memory, and opens an envelope found in a
 * text. Sealing settles the shape first, then passes the plaintext piece by piece through one
 * EnvelopeWriter into a buffer that can grow. Opening locates the envelope, checks its body,
 * decodes it through the cipher, then returns raw bytes or window text as
 * Settings.decryptionDestination says. Failures come back as an empty Buffer. The checks gathered
 * while opening feed questionFor, which picks what to ask before delivery.
 */
#include "seal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "envelope.h"
#include "messages.h"
#include "settings.h"

namespace qv {

namespace {

// The span borrows the passphrase without its terminator, so the string must be non-null and
// outlive the span.
std::span<const unsigned char> keyOf(const char* passphrase)
{
    return {reinterpret_cast<const unsigned char*>(passphrase), std::strlen(passphrase)};
}

// Removes every carriage return, the terminator moving down with the rest; returns the new length.
std::size_t removeCarriageReturns(char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in)
        if (*in != '\r')
            *out++ = *in;
    const auto length = static_cast<std::size_t>(out - text);
    // From out, strlen runs to the old terminator. "a\r\nb" becomes "a\nb" with out on the old
    // 'b', so one byte is cleared and ends the shortened text; with nothing removed, the count is
    // 0.
    std::memset(out, 0, std::strlen(out));  // the tail left behind is cleared, not kept as a copy
    return length;
}

}  // namespace

Buffer sealMessage(char* text, const char* passphrase, std::int32_t* outLength, std::int32_t byteCount)
{
    if (byteCount < 0)
        return {};
    // The sum is made in 64 bits so that shapeFor judges the true size. "a\r\nb" gives 3 + 1 = 4,
    // and an empty text still seals its one zero byte.
    const std::int64_t plainLength =
        byteCount == 0 ? static_cast<std::int64_t>(removeCarriageReturns(text)) + 1 : byteCount;
    const std::optional<Shape> shape = shapeFor(plainLength);
    if (!shape) {
        report(msg::sealTooLarge);
        return {};
    }
    try {
        EnvelopeWriter writer(keyOf(passphrase), *shape);
        const std::string head = beginTagLine(*shape);
        // Room for the envelope without ampersands and the few that random bytes bring (about
        // one in 48 bytes); it grows in the rare case that is not enough.
        const auto base = static_cast<std::size_t>(envelopeSize(shape->n, 0));
        Buffer out(base + static_cast<std::size_t>(shape->n) / 32 + EnvelopeWriter::maxFinish);
        std::memcpy(out.data(), head.data(), head.size());
        std::size_t used = head.size();

        const auto* plain = reinterpret_cast<const unsigned char*>(text);
        std::size_t left = static_cast<std::size_t>(shape->length);
        const std::size_t step = 48 * 1024;
        while (left > 0) {
            const std::size_t n = std::min(left, step);
            // Worst case for this piece, plus the finish and the zero byte, so the writer cannot
            // run past the buffer.
            const std::size_t room = EnvelopeWriter::maxOutput(n) + EnvelopeWriter::maxFinish + 1;
            if (out.size() - used < room)
                out.grow(std::max(used + room, out.size() + out.size() / 4));
            used += writer.write(plain, n, out.chars() + used);
            plain += n;
            left -= n;
        }
        if (out.size() - used < EnvelopeWriter::maxFinish + 1)
            out.grow(used + EnvelopeWriter::maxFinish + 1);
        used += writer.finish(out.chars() + used);
        out.data()[used++] = 0;
        // Checked on the finished size, because the number of ampersands is known only once the
        // bytes are enciphered. outLength is still untouched here.
        if (used > static_cast<std::size_t>(maxCount)) {
            report(msg::sealTooLarge);
            return {};
        }
        if (outLength != nullptr)
            *outLength = static_cast<std::int32_t>(used);
        return out;
    } catch (const std::bad_alloc&) {
        report(msg::sealNoMemory);
        return {};
    }
}

std::optional<Question> questionFor(const BodyCheck& body, const PlaintextCheck& plaintext, bool asText)
{
    if (!body.exact()) {
        if (body.broken != 0)
            return Question{std::string(msg::openMangled.text), msg::openMangled.caption};
        std::string text(msg::openDamaged.text);
        // The message must contain both markers: a failed find would make replace throw. The
        // digits put in for %1 cannot form a second %2.
        text.replace(text.find("%1"), 2, std::to_string(body.found));
        text.replace(text.find("%2"), 2, std::to_string(body.expected));
        return Question{std::move(text), msg::openDamaged.caption};
    }
    if (asText && !plaintext.looksRight())
        return Question{std::string(msg::openWrongKey.text), msg::openWrongKey.caption};
    return std::nullopt;
}

std::string repairNote(const BodyCheck& body)
{
    if (!body.repaired())
        return {};
    return "the envelope was repaired (" + describeRepairs(body.repairs) + ") and opens exactly";
}

Buffer toWindowText(const unsigned char* plain, std::size_t size, std::int32_t* outLength)
{
    const auto* zero = static_cast<const unsigned char*>(std::memchr(plain, 0, size));
    const std::size_t n = zero != nullptr ? static_cast<std::size_t>(zero - plain) : size;
    const auto feeds = static_cast<std::size_t>(std::count(plain, plain + n, '\n'));
    // An upper bound that allows a carriage return for each line feed: "a\nb" needs 3 + 1 + 1 = 5
    // bytes.
    const std::size_t total = n + feeds + 1;
    if (total > static_cast<std::size_t>(maxCount))
        return {};
    Buffer out = Buffer::tryAllocate(total);
    if (!out)
        return {};
    unsigned char* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Looks at the input, not at what was written: "\n\n" becomes "\n\r\n", since only the
        // first feed is exempt.
        if (plain[i] == '\n' && i > 0 && plain[i - 1] != '\r')
            *o++ = '\r';
        *o++ = plain[i];
    }
    if (outLength != nullptr)
        *outLength = static_cast<std::int32_t>(total);
    return out;
}

Buffer openMessage(char* text, const char* passphrase, std::int32_t* outLength)
{
    // The report is dropped, so callers of this overload get a result without learning that the
    // body was damaged.
    OpenReport found;
    return openMessage(text, passphrase, outLength, found);
}

Buffer openMessage(char* text, const char* passphrase, std::int32_t* outLength, OpenReport& found)
{
    const std::size_t size = std::strlen(text);
    MemorySource source({reinterpret_cast<const unsigned char*>(text), size});
    const Location where = locateEnvelope(source);
    if (where.error != OpenError::None) {
        report(failureFor(where.error));
        return {};
    }
    // Changes the caller's text, and stays changed if a later step fails.
    text[where.bodyEnd] = '\0';

    Buffer plain = Buffer::tryAllocate(static_cast<std::size_t>(where.n) + 1);
    if (!plain) {
        report(msg::openTooLarge);
        return {};
    }
    BodyCheck check;
    try {
        // The marks of the manglings and the count first, then the one decoding through the repairs
        // they call for: the same two steps as the streaming front ends take.
        check = checkBody(source, where);
        std::size_t filled = 0;
        CfbCipher cipher(keyOf(passphrase), CfbCipher::Direction::Open);
        BodyDecoder decoder(where.n, where.pad);
        // The sink may run several times; filled places each piece after the last, and the one
        // cipher carries its chain across them.
        decodeBody(source, where, check, decoder, [&](unsigned char* bytes, std::size_t n) {
            cipher.apply(bytes, plain.data() + filled, n);
            filled += n;
        });
    } catch (const std::bad_alloc&) {
        report(msg::openTooLarge);
        return {};
    }
    // Taken from the located envelope rather than from filled, so a damaged body does not change
    // it.
    const std::int32_t length = where.n - where.pad;
    PlaintextCheck plaintext;
    // Must come before plain is moved from below.
    plaintext.feed(plain.data(), static_cast<std::size_t>(length));
    Buffer result;
    if (Settings.decryptionDestination != Destination::Window) {
        if (outLength != nullptr)
            *outLength = length;
        // The buffer is larger than the plaintext, so outLength, not its size, tells where the
        // bytes end.
        result = std::move(plain);
    } else {
        result = toWindowText(plain.data(), static_cast<std::size_t>(length), outLength);
        if (!result) {
            report(msg::openTooLarge);
            return {};
        }
    }
    found.body = std::move(check);
    found.plaintext = plaintext;
    return result;
}

}  // namespace qv
