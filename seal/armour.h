// The inner loops of reading the armour, many characters at a time: keeping a body's significant
// characters, counting them, and turning runs of them into bytes. SIMD where the processor has it
// (chosen once, at run time), plain C++ everywhere else; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::armour {

// Bytes a reader skips: controls, blanks and everything above 0x7F.
constexpr bool insignificant(unsigned c) noexcept { return c <= 0x20 || c >= 0x80; }

// Copies the significant bytes of in[0, n) to out, in order; returns how many. out needs room
// for n + 16 bytes (whole vectors are stored).
std::size_t compact(const unsigned char* in, std::size_t n, unsigned char* out) noexcept;

// The significant bytes of in[0, n).
std::uint64_t count(const unsigned char* in, std::size_t n) noexcept;

// Decodes `groups` groups of four significant characters into 3 bytes each. Characters outside
// the alphabet give values above 63, combined by the same shifts and ORs as any other. out needs
// room for 3 * groups + 8 bytes (whole vectors are stored).
void decodeGroups(const unsigned char* in, std::size_t groups, unsigned char* out) noexcept;

}  // namespace qv::armour
