// Sealing and opening as streams: the same bytes as sealMessage and openMessage at every size
// around the chunk and line boundaries, and the ways a stream ends early.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "seal/settings.h"
#include "seal/envelope.h"
#include "seal/seal.h"
#include "seal/stream.h"

using namespace qv;

namespace {

// Random plaintext is sealed and opened through the stream functions, and the results are held
// against the whole-message call and against the plaintext itself. sealInto takes a source, a
// declared length and a control, and gathers the written text in a string; openFrom locates the
// envelope, decodes its body and feeds that to openStream. The other tests end a stream early by a
// source that runs dry, a writer that returns false, or the control's stop flag, and expect a
// different status for each. The key goes to sealMessage as a C string and to the streams as a
// span, and both must be the same bytes.
const char* const key = "stream key";

// The length comes from strlen, since sizeof would measure the pointer; the terminating zero stays
// out of the key.
std::span<const unsigned char> keyBytes() { return {reinterpret_cast<const unsigned char*>(key), std::strlen(key)}; }

// The standard fixes the output of mt19937, so a size and a seed give the same bytes on every
// platform and a failure can be repeated. Zero bytes can turn up anywhere, so the length has to
// travel with the data.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The span only points into the string, which must outlive it: a span kept from a temporary string
// would dangle.
std::span<const unsigned char> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The envelope sealMessage makes of these bytes, without its terminating zero.
std::string sealedWhole(const std::string& bytes)
{
    // sealMessage gets a mutable pointer, so it is given a copy and the caller's string stays as
    // it was.
    std::string copy = bytes;
    std::int32_t size = 0;
    Buffer b = sealMessage(copy.data(), key, &size, static_cast<std::int32_t>(bytes.size()));
    // The reported size counts the zero as well: 101 reported gives a string of 100.
    return std::string(b.chars(), static_cast<std::size_t>(size) - 1);
}

// A source that stops short after `limit` bytes, as a file that shrank does.
class ShortSource final : public Source {
public:
    // first() needs a limit no greater than bytes.size(), and only narrows the view, so the caller
    // keeps the bytes alive.
    ShortSource(std::span<const unsigned char> bytes, std::size_t limit) : inner_(bytes.first(limit)) {}
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override { return inner_.readAt(pos, dst, n); }

private:
    MemorySource inner_;
};

// The length is what the shape promises, not what the source holds: the short-read test passes
// 600000 with a source that ends after 1000. The result of shapeFor is dereferenced unchecked, so
// the length must be one it has a shape for.
StreamStatus sealInto(Source& source, std::size_t length, std::string& out, StreamControl& control)
{
    const Shape shape = *shapeFor(static_cast<std::int64_t>(length));
    return sealStream(source, shape, keyBytes(), [&](const char* d, std::size_t n) { out.append(d, n); return true; },
        control);
}

StreamStatus openFrom(const std::string& envelope, std::string& out, StreamControl& control)
{
    MemorySource source(bytesOf(envelope));
    const Location where = locateEnvelope(source);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; a wrong
    // location is recorded and the opening still runs.
    EXPECT_EQ(where.error, OpenError::None);
    BodyDecoder decoder(where.n, where.pad);
    // openStream calls the first function with a sink, decodeBody pushes the decoded body into
    // that sink, and the plaintext comes out through the second function.
    return openStream([&](const BodyDecoder::Sink& sink) { return decodeBody(source, where, decoder, sink); },
        where.length(), keyBytes(),
        [&](const char* d, std::size_t n) {
            out.append(d, n);
            return true;
        },
        control);
}

}  // namespace

// Sizes around a group, a line, the stream's 256.5 KiB chunks and the decoder's 48 KiB ones.
class StreamSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamSizes, SealsAsSealMessageAndOpensBack)
{
    const std::size_t size = GetParam();
    const std::string plain = randomBytes(size, static_cast<unsigned>(size));
    MemorySource source(bytesOf(plain));
    StreamControl control;
    std::string envelope;
    ASSERT_EQ(sealInto(source, size, envelope, control), StreamStatus::Done);
    EXPECT_EQ(envelope, sealedWhole(plain));
    // The control counts bytes of plaintext, not characters of the envelope, so sealing and
    // opening both end at the same number.
    EXPECT_EQ(control.done.load(), size);

    std::string opened;
    StreamControl openControl;
    ASSERT_EQ(openFrom(envelope, opened, openControl), StreamStatus::Done);
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(openControl.done.load(), size);
}

// 262656 is 57 * 4608, so a full chunk ends on a line boundary, and 262657 leaves one byte for a
// second chunk. 3 * 262656 + 1 leaves one byte for a fourth, while 1 << 20 fills the fourth almost
// whole, with 260608 bytes.
INSTANTIATE_TEST_SUITE_P(Boundaries, StreamSizes,
    ::testing::Values(1, 2, 3, 56, 57, 58, 49151, 49152, 49153, 262655, 262656, 262657, 3 * 262656 + 1, 1 << 20));

// A job of one chunk runs on the calling thread alone, a longer one on two: both ways end early alike.
constexpr std::size_t oneChunk = 20'000;

TEST(Stream, SealingASourceThatEndsEarlyIsAReadFailure)
{
    for (const std::size_t size : { std::size_t { 600000 }, oneChunk }) {
        const std::string plain = randomBytes(size, 1);
        // For 600000 the limits reach different chunks: 0 and 1000 the first, 300000 the second,
        // and 599999 the third, one byte before its end. For 20000 they all fall in the only
        // chunk.
        for (const std::size_t limit : { std::size_t { 0 }, std::size_t { 1000 }, size / 2, size - 1 }) {
            ShortSource source(bytesOf(plain), limit);
            StreamControl control;
            std::string envelope;
            EXPECT_EQ(sealInto(source, plain.size(), envelope, control), StreamStatus::ReadFailed)
                << size << " " << limit;
            EXPECT_EQ(envelope.find(std::string(endTag)), std::string::npos) << "no end tag after a short read";
        }
    }
}

TEST(Stream, OpeningABodyThatEndsEarlyIsAReadFailure)
{
    for (const std::size_t size : { std::size_t { 400000 }, oneChunk }) {
        const std::string plain = randomBytes(size, 2);
        const std::string envelope = sealedWhole(plain);
        MemorySource whole(bytesOf(envelope));
        const Location where = locateEnvelope(whole);
        // The location was taken from the whole envelope, so its length still announces the full
        // plaintext while the source runs dry 1000 characters into the body.
        ShortSource source(bytesOf(envelope), static_cast<std::size_t>(where.bodyStart) + 1000);
        BodyDecoder decoder(where.n, where.pad);
        StreamControl control;
        std::string opened;
        const StreamStatus status
            = openStream([&](const BodyDecoder::Sink& sink) { return decodeBody(source, where, decoder, sink); },
                where.length(), keyBytes(),
                [&](const char* d, std::size_t n) {
                    opened.append(d, n);
                    return true;
                },
                control);
        EXPECT_EQ(status, StreamStatus::ReadFailed) << size;
    }
}

// A writer that refuses (a full disk) ends either stream at once, whichever piece it refuses.
TEST(Stream, ARefusingWriterEndsTheStream)
{
    struct Case {
        std::size_t size;
        int sealRefused; // the piece of the envelope refused: 0 its first line, then chunk by chunk
        int openRefused; // the piece of the plaintext refused
    };
    // The envelope of 20000 bytes is written in three pieces, hence sealing cases 0, 1 and 2. Its
    // plaintext comes out in one piece, so only 0 can be asked of the opening; a higher number
    // would never be reached and the stream would end as Done.
    const Case cases[] = {
        { 2'000'000, 0, 0 }, { 2'000'000, 1, 1 }, { 2'000'000, 3, 3 }, { oneChunk, 0, 0 }, { oneChunk, 1, 0 },
        { oneChunk, 2, 0 }, // the end tag
    };
    for (const Case& c : cases) {
        const std::string plain = randomBytes(c.size, 3);
        const std::string envelope = sealedWhole(plain);
        int calls = 0;
        int accepted = c.sealRefused;
        // The count is compared before it is raised: with accepted at 3, calls 0, 1 and 2 pass,
        // the fourth is refused and calls stands at 4.
        auto writer = [&](const char*, std::size_t) { return calls++ < accepted; };
        MemorySource source(bytesOf(plain));
        StreamControl control;
        EXPECT_EQ(sealStream(source, *shapeFor(static_cast<std::int64_t>(plain.size())), keyBytes(), writer, control),
            StreamStatus::WriteFailed)
            << c.size << " " << accepted;
        EXPECT_EQ(calls, accepted + 1) << "nothing more is written after a refusal";

        // The writer holds both variables by reference, so it starts afresh here. Without the
        // reset the count left by the sealing would make it refuse the very first piece.
        calls = 0;
        accepted = c.openRefused;
        MemorySource text(bytesOf(envelope));
        const Location where = locateEnvelope(text);
        BodyDecoder decoder(where.n, where.pad);
        StreamControl openControl;
        EXPECT_EQ(openStream([&](const BodyDecoder::Sink& sink) { return decodeBody(text, where, decoder, sink); },
                      where.length(), keyBytes(), writer, openControl),
            StreamStatus::WriteFailed)
            << c.size << " " << accepted;
        EXPECT_EQ(calls, accepted + 1);
    }
}

// A stop asked for half way ends both streams before the rest is written.
TEST(Stream, StopEndsTheStreamHalfWay)
{
    const std::string plain = randomBytes(4'000'000, 4);
    const std::string envelope = sealedWhole(plain);
    StreamControl control;
    std::string out;
    // It goes on returning true after raising the flag, so the end must come from the flag and be
    // reported as Stopped, not as WriteFailed.
    auto stopHalfWay = [&](const char* d, std::size_t n) {
        out.append(d, n);
        if (out.size() > envelope.size() / 2)
            control.stop = true;
        return true;
    };
    MemorySource source(bytesOf(plain));
    EXPECT_EQ(sealStream(source, *shapeFor(static_cast<std::int64_t>(plain.size())), keyBytes(), stopHalfWay, control),
        StreamStatus::Stopped);
    // Only less than the whole is asked, which leaves open how many pieces still arrive once the
    // flag is up.
    EXPECT_LT(out.size(), envelope.size());

    // Opening needs a control of its own, as the first one still has its stop flag set.
    StreamControl openControl;
    std::string opened;
    MemorySource text(bytesOf(envelope));
    const Location where = locateEnvelope(text);
    BodyDecoder decoder(where.n, where.pad);
    EXPECT_EQ(openStream([&](const BodyDecoder::Sink& sink) { return decodeBody(text, where, decoder, sink); },
                  where.length(), keyBytes(),
                  [&](const char* d, std::size_t n) {
                      opened.append(d, n);
                      if (opened.size() > plain.size() / 2)
                          openControl.stop = true;
                      return true;
                  },
                  openControl),
        StreamStatus::Stopped);
    EXPECT_LT(opened.size(), plain.size());
}
