#include "armour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_ARMOUR_X86 1
#endif

namespace qv::armour {

namespace {

constexpr unsigned charOffset = 33;

constexpr std::array<unsigned char, 256> makeSignificant()
{
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = insignificant(c) ? 0 : 1;
    return t;
}
constexpr std::array<unsigned char, 256> significant = makeSignificant();

std::size_t compactPlain(const unsigned char* in, std::size_t n, unsigned char* out) noexcept
{
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[j] = in[i];  // stored always, kept only when significant: no branch to mispredict
        j += significant[in[i]];
    }
    return j;
}

void decodePlain(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept
{
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
        const unsigned v = ((in[0] - charOffset) << 18) | ((in[1] - charOffset) << 12) | ((in[2] - charOffset) << 6)
                           | (in[3] - charOffset);
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
    }
}

// What byte i of in[0, n) adds to the glance.
inline void surveyAt(const unsigned char* in, std::size_t n, std::size_t i, Glance& g) noexcept
{
    g.significant += significant[in[i]];
    g.typographic = g.typographic || in[i] == 0xE2;
    g.entity = g.entity || (in[i] == '&' && i + 1 < n && startsEntity(in[i + 1]));
    g.outside = g.outside || outsideAlphabet(in[i]);
    g.quoteLeft = g.quoteLeft || (i + 2 < n && quoteLeftAt(in[i], in[i + 1], in[i + 2]));
}

void surveyPlain(const unsigned char* in, std::size_t n, Glance& g) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        surveyAt(in, n, i, g);
}

std::uint64_t countPlain(const unsigned char* in, std::size_t n) noexcept
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += significant[in[i]];
    return total;
}

// Eight bytes at a time in a 64-bit word, for a processor without the vector kernels below
// (WebAssembly): a word of plain armour is taken whole, and only the bytes that need a look go
// one at a time. Each test sets the top bit of every byte it holds for, exactly: no carry crosses
// from one byte into the next.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t tops = 0x8080808080808080ULL;
constexpr bool littleEndian = std::endian::native == std::endian::little;

inline std::uint64_t loadWord(const unsigned char* p) noexcept
{
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// Bytes equal to c.
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) noexcept
{
    const std::uint64_t v = w ^ (ones * c);
    return ~(((v & ~tops) + ~tops) | v | ~tops);
}
// Bytes at or above `low` (below 0x80), among those below 0x80.
inline std::uint64_t bytesFrom(std::uint64_t w, unsigned char low) noexcept
{
    return ((w & ~tops) + ones * (0x80U - low)) & ~w & tops;
}
// Bytes that are not significant: 0x20 and below, 0x80 and above.
inline std::uint64_t insignificantBytes(std::uint64_t w) noexcept { return bytesFrom(w, 0x21) ^ tops; }
// The place of the first byte a mask holds for (memory order: little-endian).
inline std::size_t firstByte(std::uint64_t mask) noexcept
{
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

std::size_t compactWords(const unsigned char* in, std::size_t n, unsigned char* out) noexcept
{
    if constexpr (!littleEndian)
        return compactPlain(in, n, out);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i + 8 <= n) {
        const std::uint64_t w = loadWord(in + i);
        std::memcpy(out + j, &w, sizeof w);  // j <= i: within the n + 16 bytes out holds
        const std::uint64_t skip = insignificantBytes(w);
        if (skip == 0) {
            i += 8;
            j += 8;
            continue;
        }
        const std::size_t k = firstByte(skip);  // the first k kept, the one after them dropped
        i += k + 1;
        j += k;
    }
    return j + compactPlain(in + i, n - i, out + j);
}

void surveyWords(const unsigned char* in, std::size_t n, Glance& g) noexcept
{
    if constexpr (!littleEndian)
        return surveyPlain(in, n, g);
    std::size_t i = 0;
    while (i + 8 <= n) {
        const std::uint64_t w = loadWord(in + i);
        // What needs a look: no significant byte, one outside the alphabet (0x61 to 0x7F), an
        // ampersand or a '>'.
        const std::uint64_t look = insignificantBytes(w) | bytesFrom(w, 0x61) | bytesEqual(w, '&') | bytesEqual(w, '>');
        if (look == 0) {
            g.significant += 8;
            i += 8;
            continue;
        }
        const std::size_t k = firstByte(look);
        g.significant += k;
        i += k;
        surveyAt(in, n, i, g);
        ++i;
    }
    for (; i < n; ++i)
        surveyAt(in, n, i, g);
}

std::uint64_t countWords(const unsigned char* in, std::size_t n) noexcept
{
    if constexpr (!littleEndian)
        return countPlain(in, n);
    std::uint64_t total = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        total += 8U - static_cast<unsigned>(std::popcount(insignificantBytes(loadWord(in + i))));
    return total + countPlain(in + i, n - i);
}

#ifdef QV_ARMOUR_X86

// For each 8-bit mask of significant bytes, the positions of its set bits, for pshufb; and their count.
struct CompactTables {
    unsigned char shuffle[256][8];
    unsigned char bits[256];
};
constexpr CompactTables makeCompactTables()
{
    CompactTables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned char k = 0;
        for (unsigned char b = 0; b < 8; ++b)
            if ((m >> b) & 1U)
                t.shuffle[m][k++] = b;
        t.bits[m] = k;
        for (unsigned char r = k; r < 8; ++r)
            t.shuffle[m][r] = 0x80;  // pshufb writes zero
    }
    return t;
}
constexpr CompactTables compactTables = makeCompactTables();

// Significant as a signed byte compare: 0x21 to 0x7F are above 0x20, 0x80 to 0xFF are negative.
inline __m128i significantMask(__m128i c) { return _mm_cmpgt_epi8(c, _mm_set1_epi8(0x20)); }

__attribute__((target("ssse3"))) std::size_t compactSsse3(const unsigned char* in, std::size_t n,
                                                          unsigned char* out) noexcept
{
    unsigned char* o = out;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(significantMask(c)));
        if (mask == 0xFFFF) {  // a run of armour, the common case
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), c);
            o += 16;
            continue;
        }
        const unsigned lo = mask & 0xFF;
        const unsigned hi = mask >> 8;
        const __m128i shuffle = _mm_add_epi8(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(compactTables.shuffle[lo])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(compactTables.shuffle[hi]))),
            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));  // 0x80 + 8 keeps its top bit
        const __m128i packed = _mm_shuffle_epi8(c, shuffle);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
        o += compactTables.bits[lo];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_srli_si128(packed, 8));
        o += compactTables.bits[hi];
    }
    return static_cast<std::size_t>(o - out) + compactPlain(in + i, n - i, o);
}

// Four groups at a time: the sixteen values combined pairwise by multiply-adds into four 24-bit
// values, whose bytes are then put in the big-endian order of the format. Adding equals ORing only
// for values below 64, so a block holding a character outside the alphabet goes the plain way.
__attribute__((target("ssse3"))) void decodeSsse3(const unsigned char* in, std::size_t groups,
                                                  unsigned char* out) noexcept
{
    const __m128i offset = _mm_set1_epi8(static_cast<char>(charOffset));
    const __m128i top = _mm_set1_epi8(63);
    const __m128i pairs = _mm_set1_epi16(0x0140);        // c0 * 64 + c1
    const __m128i quads = _mm_set1_epi32(0x00011000);    // (c0c1) * 4096 + (c2c3)
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t g = 0;
    for (; g + 4 <= groups; g += 4, in += 16, out += 12) {
        const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), offset);
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(v, top)) != 0) {
            decodePlain(in, 4, out);
            continue;
        }
        const __m128i words = _mm_madd_epi16(_mm_maddubs_epi16(v, pairs), quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, order));
    }
    decodePlain(in, groups - g, out);
}

// With AVX-512: the significant bytes of 64 at a time put together by one compress instruction.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t compactAvx512(const unsigned char* in,
    std::size_t n, unsigned char* out) noexcept
{
    const __m512i blank = _mm512_set1_epi8(0x20);
    unsigned char* o = out;
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i c = _mm512_loadu_si512(in + i);
        const __mmask64 keep = _mm512_cmpgt_epi8_mask(c, blank);  // signed: 0x80 and above are negative
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, c));
        o += __builtin_popcountll(keep);
    }
    return static_cast<std::size_t>(o - out) + compactSsse3(in + i, n - i, o);
}

// Sixteen groups at a time, as decodeSsse3 does four, the bytes put in order by one permutation
// across the whole vector and stored 48 at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void decodeAvx512(const unsigned char* in, std::size_t groups,
    unsigned char* out) noexcept
{
    alignas(64) static constexpr auto order = [] {
        std::array<unsigned char, 64> t{};
        for (unsigned j = 0; j < 16; ++j) {
            t[3 * j] = static_cast<unsigned char>(4 * j + 2);
            t[3 * j + 1] = static_cast<unsigned char>(4 * j + 1);
            t[3 * j + 2] = static_cast<unsigned char>(4 * j);
        }
        return t;
    }();
    const __m512i offset = _mm512_set1_epi8(static_cast<char>(charOffset));
    const __m512i top = _mm512_set1_epi8(63);
    const __m512i pairs = _mm512_set1_epi16(0x0140);      // c0 * 64 + c1
    const __m512i quads = _mm512_set1_epi32(0x00011000);  // (c0c1) * 4096 + (c2c3)
    const __m512i permutation = _mm512_load_si512(order.data());
    constexpr __mmask64 bytes48 = (__mmask64{1} << 48) - 1;
    std::size_t g = 0;
    for (; g + 16 <= groups; g += 16, in += 64, out += 48) {
        const __m512i v = _mm512_sub_epi8(_mm512_loadu_si512(in), offset);
        if (_mm512_cmpgt_epi8_mask(v, top) != 0) {
            decodeSsse3(in, 16, out);
            continue;
        }
        const __m512i words = _mm512_madd_epi16(_mm512_maddubs_epi16(v, pairs), quads);
        _mm512_mask_storeu_epi8(out, bytes48, _mm512_maskz_permutexvar_epi8(bytes48, permutation, words));
    }
    decodeSsse3(in, groups - g, out);
}

std::uint64_t countSse2(const unsigned char* in, std::size_t n) noexcept
{
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (i + 16 <= n) {
        // Up to 255 blocks into byte counters, then summed: each compare gives -1 per hit.
        __m128i counters = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16)
            counters = _mm_sub_epi8(counters,
                significantMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
        std::uint64_t sums[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_sad_epu8(counters, _mm_setzero_si128()));
        total += sums[0] + sums[1];
    }
    for (; i < n; ++i)
        total += significant[in[i]];
    return total;
}

// Sixteen bytes a step, each also seen with the byte after it (a second, unaligned load): the
// count in byte counters as countSse2 keeps it, the marks ORed into two vectors looked at once.
void surveySse2(const unsigned char* in, std::size_t n, Glance& g) noexcept
{
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i beforeA = _mm_set1_epi8('a' - 1);
    const __m128i afterZ = _mm_set1_epi8('z' + 1);
    const __m128i aboveAlphabet = _mm_set1_epi8(0x60);
    const __m128i quote = _mm_set1_epi8('>');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i aboveBlank = _mm_set1_epi8(0x21);
    __m128i entity = _mm_setzero_si128();
    __m128i typographic = _mm_setzero_si128();
    __m128i outside = _mm_setzero_si128();
    __m128i quoteLeft = _mm_setzero_si128();
    std::size_t i = 0;
    while (i + 18 <= n) {
        __m128i counters = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((n - i - 2) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
            counters = _mm_sub_epi8(counters, significantMask(c));
            typographic = _mm_or_si128(typographic, _mm_cmpeq_epi8(c, e2));
            // A letter: its lowercase form between 'a' and 'z' (bytes above 0x7F are negative).
            const __m128i folded = _mm_or_si128(next, caseBit);
            const __m128i start = _mm_or_si128(_mm_cmpeq_epi8(next, hash),
                _mm_and_si128(_mm_cmpgt_epi8(folded, beforeA), _mm_cmplt_epi8(folded, afterZ)));
            entity = _mm_or_si128(entity, _mm_and_si128(_mm_cmpeq_epi8(c, amp), start));
            outside = _mm_or_si128(outside, _mm_cmpgt_epi8(c, aboveAlphabet));  // 0x80 and above are negative
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 2));
            quoteLeft = _mm_or_si128(quoteLeft, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(next, space)),
                _mm_cmpeq_epi8(_mm_max_epu8(after, aboveBlank), after)));  // after >= 0x21, unsigned
        }
        std::uint64_t sums[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_sad_epu8(counters, _mm_setzero_si128()));
        g.significant += sums[0] + sums[1];
    }
    g.entity = g.entity || _mm_movemask_epi8(entity) != 0;
    g.typographic = g.typographic || _mm_movemask_epi8(typographic) != 0;
    g.outside = g.outside || _mm_movemask_epi8(outside) != 0;
    g.quoteLeft = g.quoteLeft || _mm_movemask_epi8(quoteLeft) != 0;
    surveyPlain(in + i, n - i, g);
}

// The same, 32 bytes a step.
__attribute__((target("avx2"))) void surveyAvx2(const unsigned char* in, std::size_t n, Glance& g) noexcept
{
    const __m256i amp = _mm256_set1_epi8('&');
    const __m256i e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i beforeA = _mm256_set1_epi8('a' - 1);
    const __m256i afterZ = _mm256_set1_epi8('z' + 1);
    const __m256i blank = _mm256_set1_epi8(0x20);
    const __m256i aboveAlphabet = _mm256_set1_epi8(0x60);
    const __m256i quote = _mm256_set1_epi8('>');
    const __m256i aboveBlank = _mm256_set1_epi8(0x21);
    __m256i entity = _mm256_setzero_si256();
    __m256i typographic = _mm256_setzero_si256();
    __m256i outside = _mm256_setzero_si256();
    __m256i quoteLeft = _mm256_setzero_si256();
    std::size_t i = 0;
    while (i + 34 <= n) {
        __m256i counters = _mm256_setzero_si256();
        const std::size_t blocks = std::min<std::size_t>((n - i - 2) / 32, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 32) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
            counters = _mm256_sub_epi8(counters, _mm256_cmpgt_epi8(c, blank));
            typographic = _mm256_or_si256(typographic, _mm256_cmpeq_epi8(c, e2));
            const __m256i folded = _mm256_or_si256(next, caseBit);
            const __m256i start = _mm256_or_si256(_mm256_cmpeq_epi8(next, hash),
                _mm256_and_si256(_mm256_cmpgt_epi8(folded, beforeA), _mm256_cmpgt_epi8(afterZ, folded)));
            entity = _mm256_or_si256(entity, _mm256_and_si256(_mm256_cmpeq_epi8(c, amp), start));
            outside = _mm256_or_si256(outside, _mm256_cmpgt_epi8(c, aboveAlphabet));
            const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 2));
            quoteLeft = _mm256_or_si256(quoteLeft, _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(c, quote),
                _mm256_cmpeq_epi8(next, blank)), _mm256_cmpeq_epi8(_mm256_max_epu8(after, aboveBlank), after)));
        }
        std::uint64_t sums[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), _mm256_sad_epu8(counters, _mm256_setzero_si256()));
        g.significant += sums[0] + sums[1] + sums[2] + sums[3];
    }
    g.entity = g.entity || _mm256_movemask_epi8(entity) != 0;
    g.typographic = g.typographic || _mm256_movemask_epi8(typographic) != 0;
    g.outside = g.outside || _mm256_movemask_epi8(outside) != 0;
    g.quoteLeft = g.quoteLeft || _mm256_movemask_epi8(quoteLeft) != 0;
    surveySse2(in + i, n - i, g);
}

#endif

std::vector<Kernels> makeKernels()
{
    std::vector<Kernels> all{{"plain", compactPlain, decodePlain, surveyPlain, countPlain},
        {"64-bit words", compactWords, decodePlain, surveyWords, countWords}};
#ifdef QV_ARMOUR_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3") != 0)
        all.push_back({"SSSE3", compactSsse3, decodeSsse3, surveySse2, countSse2});
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2)
        all.push_back({"AVX2", compactSsse3, decodeSsse3, surveyAvx2, countSse2});
    if (avx2 && __builtin_cpu_supports("avx512f") != 0
        && __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0
        && __builtin_cpu_supports("avx512vbmi2") != 0)
        all.push_back({"AVX-512", compactAvx512, decodeAvx512, surveyAvx2, countSse2});
#endif
    return all;
}

// The processor's best, chosen once.
const Kernels& best() noexcept
{
    static const Kernels chosen = availableKernels().back();
    return chosen;
}

}  // namespace

const std::vector<Kernels>& availableKernels()
{
    static const std::vector<Kernels> all = makeKernels();
    return all;
}

std::size_t compact(const unsigned char* in, std::size_t n, unsigned char* out) noexcept
{
    return best().compact(in, n, out);
}

std::uint64_t count(const unsigned char* in, std::size_t n) noexcept { return best().count(in, n); }

void survey(const unsigned char* in, std::size_t n, Glance& glance) noexcept { best().survey(in, n, glance); }

void decodeGroups(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept
{
    best().decodeGroups(in, groups, out);
}

}  // namespace qv::armour
