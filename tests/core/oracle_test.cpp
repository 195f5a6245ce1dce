// libgcrypt's Blowfish CFB against OpenSSL's BF_cfb64_encrypt, the cipher the envelope format was
// first made with and an implementation independent of ours: random keys and lengths, data fed in
// chunks that split blocks anywhere, opening in segments split at every block, and the streams
// across their chunk boundaries. Any difference would change every envelope.
#define OPENSSL_SUPPRESS_DEPRECATED  // the Blowfish interface is deprecated in OpenSSL 3, still present

#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/stream.h"

using qv::CfbCipher;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes randomBytes(std::mt19937& gen, std::size_t n)
{
    Bytes v(n);
    for (unsigned char& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

// One pass of OpenSSL's CFB64 from sealIv, keyed as the program always keyed it: at most 72 bytes,
// an empty key as its one zero byte.
Bytes reference(const Bytes& key, const Bytes& in, bool decrypt)
{
    static const unsigned char none = 0;
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(std::min<std::size_t>(key.size(), 72)), key.empty() ? &none : key.data());
    unsigned char iv[8];
    std::copy(qv::sealIv.begin(), qv::sealIv.end(), iv);
    int num = 0;
    Bytes out(in.size());
    BF_cfb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &schedule, iv, &num,
                     decrypt ? BF_DECRYPT : BF_ENCRYPT);
    return out;
}

std::span<const unsigned char> spanOf(const Bytes& b) { return {b.data(), b.size()}; }

std::array<unsigned char, 8> blockBefore(const Bytes& cipher, std::size_t at)
{
    std::array<unsigned char, 8> previous{};
    if (at == 0)
        std::copy(qv::sealIv.begin(), qv::sealIv.end(), previous.begin());
    else
        std::memcpy(previous.data(), cipher.data() + at - 8, 8);
    return previous;
}

}  // namespace

// Thousands of random cases: keys mostly of the 5 to 56 bytes a passphrase has, some of every
// other length the schedule sees (empty, short, beyond 56 and beyond 72); lengths from one byte
// to a few blocks and to tens of KiB; the data fed in random pieces, so that calls end inside a
// block and the next one carries the feedback position on; in place and apart.
TEST(Oracle, RandomKeysLengthsAndPieces)
{
    std::mt19937 gen(20261217);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t keyLength = round % 10 == 9 ? gen() % 81 : 5 + gen() % 52;
        const Bytes key = randomBytes(gen, keyLength);
        const std::size_t length = round % 50 == 0 ? 1 + gen() % 70000 : 1 + gen() % (round % 3 == 0 ? 64 : 3000);
        const Bytes in = randomBytes(gen, length);
        const bool decrypt = (round & 1) != 0;
        const Bytes expected = reference(key, in, decrypt);

        CfbCipher cipher(spanOf(key), decrypt ? CfbCipher::Direction::Open : CfbCipher::Direction::Seal);
        Bytes got = in;
        const bool inPlace = (round & 2) != 0;
        Bytes separate(length, 0);
        for (std::size_t pos = 0; pos < length;) {
            const std::size_t piece = std::min<std::size_t>(length - pos, 1 + gen() % (round % 4 == 0 ? 9 : 700));
            if (inPlace)
                cipher.apply(got.data() + pos, got.data() + pos, piece);
            else
                cipher.apply(in.data() + pos, separate.data() + pos, piece);
            pos += piece;
        }
        ASSERT_EQ(inPlace ? got : separate, expected) << "round " << round << ", key of " << keyLength << " bytes, "
                                                       << length << " bytes, " << (decrypt ? "deciphering" : "enciphering");

        if (decrypt && length > 8) {
            // Two segments split at a random block, each on a handle of its own, as two threads do.
            const std::size_t at = 8 * (1 + gen() % ((length - 1) / 8));
            CfbCipher first(spanOf(key), CfbCipher::Direction::Open);
            CfbCipher second(spanOf(key), CfbCipher::Direction::Open);
            Bytes segmented(length, 0xAA);
            first.decipherSegment(blockBefore(in, 0), in.data(), segmented.data(), at);
            second.decipherSegment(blockBefore(in, at), in.data() + at, segmented.data() + at, length - at);
            ASSERT_EQ(segmented, expected) << "round " << round << ", segments split at " << at;
        }
    }
}

// Opening in two segments split at every block boundary of messages around whole blocks.
TEST(Oracle, SegmentsSplitAtEveryBlock)
{
    std::mt19937 gen(57);
    for (const std::size_t length : {9UL, 16UL, 17UL, 63UL, 64UL, 65UL, 1031UL}) {
        const Bytes key = randomBytes(gen, 5 + gen() % 52);
        const Bytes cipher = randomBytes(gen, length);
        const Bytes expected = reference(key, cipher, true);
        CfbCipher first(spanOf(key), CfbCipher::Direction::Open);
        CfbCipher second(spanOf(key), CfbCipher::Direction::Open);
        for (std::size_t at = 8; at < length; at += 8) {
            Bytes got(length, 0xAA);
            first.decipherSegment(blockBefore(cipher, 0), cipher.data(), got.data(), at);
            second.decipherSegment(blockBefore(cipher, at), cipher.data() + at, got.data() + at, length - at);
            ASSERT_EQ(got, expected) << length << " bytes split at " << at;
        }
    }
}

// The streams, across their chunks and the relay's: the body of what sealStream writes decodes to
// OpenSSL's ciphertext, and openStream gives back the plaintext.
TEST(Oracle, StreamsAcrossTheirChunks)
{
    std::mt19937 gen(8);
    constexpr std::size_t streamChunk = 57 * 3 * 8 * 192;
    for (const std::size_t length : {streamChunk - 1, streamChunk, streamChunk + 1, 2 * streamChunk + 7, 48UL * 1024 + 5}) {
        const Bytes key = randomBytes(gen, 5 + gen() % 52);
        const Bytes plain = randomBytes(gen, length);
        const qv::Shape shape = *qv::shapeFor(static_cast<std::int64_t>(length));

        qv::MemorySource plainSource(spanOf(plain));
        std::string envelope;
        qv::StreamControl control;
        ASSERT_EQ(qv::sealStream(plainSource, shape, spanOf(key),
                      [&](const char* d, std::size_t n) {
                          envelope.append(d, n);
                          return true;
                      },
                      control),
            qv::StreamStatus::Done);

        qv::MemorySource sealed({reinterpret_cast<const unsigned char*>(envelope.data()), envelope.size()});
        const qv::Location where = qv::locateEnvelope(sealed);
        ASSERT_EQ(where.error, qv::OpenError::None);
        Bytes body;
        qv::BodyDecoder decoder(where.n, where.pad);
        ASSERT_TRUE(qv::decodeBody(sealed, where, decoder,
            [&](unsigned char* b, std::size_t n) { body.insert(body.end(), b, b + n); }));
        ASSERT_EQ(body, reference(key, plain, false)) << length << " bytes";

        Bytes opened;
        qv::BodyDecoder again(where.n, where.pad);
        ASSERT_EQ(qv::openStream(
                      [&](const qv::BodyDecoder::Sink& sink) { return qv::decodeBody(sealed, where, again, sink); },
                      where.length(), spanOf(key),
                      [&](const char* d, std::size_t n) {
                          opened.insert(opened.end(), d, d + n);
                          return true;
                      },
                      control),
            qv::StreamStatus::Done);
        ASSERT_EQ(opened, plain) << length << " bytes";
    }
}
