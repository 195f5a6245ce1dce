// The plain reading of the opening rules the fuzz targets check the core against: whole strings,
// no chunks, no windows, no fast paths, each rule as directly as it is stated. The core reads
// through windows, cursors, streaming decoders and byte-at-a-time repair filters; their seams are
// where a reader goes wrong without ever crashing.
//
// Built without coverage instrumentation: it is the yardstick, not what the fuzzer explores, and
// its comparisons would only slow every run down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seal/cipher.h"
#include "seal/envelope.h"
#include "seal/repair.h"

namespace reference {

bool skipped(unsigned char c);

struct Location {
    qv::OpenError error = qv::OpenError::None;
    std::int32_t n = 0;
    std::int32_t pad = 0;
    std::size_t beginAt = 0;
    std::size_t fieldsEnd = 0;
    std::size_t bodyStart = 0;
    std::size_t bodyEnd = 0;
};
Location locate(std::string_view t);

std::uint64_t significantIn(std::string_view body);

// The body, from the end of the fields to the end tag, with every mangling undone whose marks it
// holds; found counts what is left.
struct Body {
    std::string body;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    qv::Repairs repairs = 0;
    qv::Repairs broken = 0;
};
Body repair(std::string_view t, const Location& r);

// N decoded bytes, still enciphered (and 3 spare zero bytes).
std::vector<unsigned char> decode(std::string_view body, const Location& r);
// The N + 1 bytes of the exact form: the first L decoded bytes deciphered, the rest zero.
std::vector<unsigned char> plain(const std::vector<unsigned char>& decoded, const Location& r, qv::CfbCipher& cipher);
// The window's form of L plaintext bytes, with the zero bytes its size counts.
std::vector<unsigned char> window(const unsigned char* plain, std::size_t length);

bool looksRight(std::span<const unsigned char> p);

}  // namespace reference
