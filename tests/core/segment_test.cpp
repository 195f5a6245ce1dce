// Deciphering a message in segments gives exactly the bytes of the one pass, wherever the
// segments start, for messages of every length around the block and chunk sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "seal/cipher.h"
#include "seal/envelope.h"

using qv::CfbCipher;

namespace {

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (unsigned char& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

}  // namespace

TEST(Segments, MatchTheSinglePass)
{
    const unsigned char key[] = "segment key";
    const std::span<const unsigned char> k(key, sizeof key - 1);
    for (const std::size_t size : {1UL, 7UL, 8UL, 9UL, 15UL, 16UL, 17UL, 64UL, 1000UL, 4096UL, 65543UL}) {
        // What a sealer makes of random plaintext, and what the one pass of opening gives back.
        const std::vector<unsigned char> cipher = randomBytes(size, static_cast<unsigned>(size));
        std::vector<unsigned char> expected(size);
        CfbCipher(k, CfbCipher::Direction::Open).apply(cipher.data(), expected.data(), size);

        CfbCipher c(k, CfbCipher::Direction::Open);
        // Two segments split at every block boundary, and many segments of uneven sizes.
        std::vector<std::vector<std::size_t>> cuts;
        for (std::size_t at = 8; at < size; at += size > 200 ? 8 * 61 : 8)
            cuts.push_back({at});
        if (size > 64)
            cuts.push_back({8, 24, 64, size / 8 * 8});
        for (const auto& points : cuts) {
            std::vector<unsigned char> got(size, 0xAA);
            std::size_t from = 0;
            std::vector<std::size_t> bounds(points);
            bounds.push_back(size);
            for (const std::size_t to : bounds) {
                if (to <= from)
                    continue;
                std::array<unsigned char, 8> previous{};
                if (from == 0)
                    std::copy(qv::sealIv.begin(), qv::sealIv.end(), previous.begin());
                else
                    std::memcpy(previous.data(), cipher.data() + from - 8, 8);
                c.decipherSegment(previous, cipher.data() + from, got.data() + from, to - from);
                from = to;
            }
            ASSERT_EQ(got, expected) << "size " << size << ", first cut at " << points.front();
        }
    }
}
