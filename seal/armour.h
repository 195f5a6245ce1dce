// The inner loops of reading the armour, many characters at a time: keeping a body's significant
// characters, counting them, and turning runs of them into bytes. SIMD where the processor has it
// (chosen once, at run time), plain C++ everywhere else; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::armour {

// Bytes a reader skips: controls, blanks and everything above 0x7F.
constexpr bool insignificant(unsigned c) noexcept { return c <= 0x20 || c >= 0x80; }

// Copies the significant bytes of in[0, n) to out, in order; returns how many. out needs room
// for n + 16 bytes (whole vectors are stored).
std::size_t compact(const unsigned char* in, std::size_t n, unsigned char* out) noexcept;

// The significant bytes of in[0, n).
std::uint64_t count(const unsigned char* in, std::size_t n) noexcept;

// What one reading of a body tells before any repair is chosen: its significant bytes, and the
// first marks of the manglings a reader repairs: an ampersand followed by '#' or a letter (the
// armour puts a space after every ampersand, so that can only start an HTML entity), and a byte E2
// (the first byte of the UTF-8 typographic characters). survey() adds what in[0, n) holds; a pair
// or a triple is looked for within those n bytes only, so a caller reading in pieces joins them
// itself.
constexpr bool startsEntity(unsigned c) noexcept
{
    return c == '#' || ((c | 0x20U) >= 'a' && (c | 0x20U) <= 'z');
}
// It also looks for what no writer puts in a body: a character from 0x61 to 0x7F (outside the
// alphabet), and a '>' followed by a space and then by a character that is neither a blank nor a
// line end (a quote mark left from a reply; the armour's only spaces follow ampersands, and a
// '>' that ends a line may be followed by trailing blanks).
constexpr bool outsideAlphabet(unsigned c) noexcept { return c >= 0x61 && c <= 0x7F; }
constexpr bool quoteLeftAt(unsigned c, unsigned next, unsigned after) noexcept
{
    return c == '>' && next == ' ' && after > 0x20;
}
struct Glance {
    std::uint64_t significant = 0;
    bool entity = false;
    bool typographic = false;
    bool outside = false;
    bool quoteLeft = false;
};
void survey(const unsigned char* in, std::size_t n, Glance& glance) noexcept;

// Decodes `groups` groups of four significant characters into 3 bytes each. Characters outside
// the alphabet give values above 63, combined by the same shifts and ORs as any other. out needs
// room for 3 * groups + 8 bytes (whole vectors are stored).
void decodeGroups(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept;

// Every implementation of the kernels this processor runs, the plain one first and the one the
// functions above use last; the tests hold each to the plain one.
struct Kernels {
    const char* name;
    std::size_t (*compact)(const unsigned char*, std::size_t, unsigned char*) noexcept;
    void (*decodeGroups)(const unsigned char*, std::size_t, unsigned char*) noexcept;
    void (*survey)(const unsigned char*, std::size_t, Glance&) noexcept;
    std::uint64_t (*count)(const unsigned char*, std::size_t) noexcept;
};
const std::vector<Kernels>& availableKernels();

}  // namespace qv::armour
