// A running hash of bytes as they go by (XXH64: 64 bits, several GB/s, no library). A save keeps
// one of the result as it is made and compares it with what each copy read and with what a new
// handle reads back from the saved file: a file system, a driver or a stick that hands back other
// bytes than it was given is caught before the save is reported done. It guards against
// accidents, not against anyone: it is no cryptographic hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::fileio {

class Digest {
public:
    void add(const void* data, std::size_t n) noexcept;
    // The hash of every byte added so far; adding more afterwards goes on from there.
    std::uint64_t value() const noexcept;
    std::uint64_t size() const noexcept { return total_; }

    // The same bytes, as far as a 64-bit hash can tell.
    bool operator==(const Digest& other) const noexcept { return total_ == other.total_ && value() == other.value(); }

private:
    std::uint64_t acc_[4] = { 0x60EA27EEADC0B5D6ULL, 0xC2B2AE3D27D4EB4FULL, 0, 0x61C8864E7A143579ULL };
    unsigned char stripe_[32] = {};
    std::size_t held_ = 0; // bytes waiting in stripe_
    std::uint64_t total_ = 0;
};

} // namespace qv::fileio
