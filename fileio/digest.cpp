// XXH64 with seed 0, fed in pieces of any size.
#include "digest.h"

#include <cstring>

namespace qv::fileio {

namespace {

// Bytes gather in stripe_ until 32 are there; each full stripe is folded into the four lanes of
// acc_, and what is left over waits for the next add(). How the input is cut into calls therefore
// does not change the result. value() finishes the hash on a local copy, so it can be asked midway
// and adding can go on.
constexpr std::uint64_t p1 = 11400714785074694791ULL;
constexpr std::uint64_t p2 = 14029467366897019727ULL;
constexpr std::uint64_t p3 = 1609587929392839161ULL;
constexpr std::uint64_t p4 = 9650029242287828579ULL;
constexpr std::uint64_t p5 = 2870177450012600261ULL;

constexpr std::uint64_t rotl(std::uint64_t x, int r) noexcept
{
    // r must stay between 1 and 63: a shift by 64 would be undefined.
    return (x << r) | (x >> (64 - r));
}

std::uint64_t load64(const unsigned char* p) noexcept
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v); // both platforms are little-endian
    return v;
}

std::uint32_t load32(const unsigned char* p) noexcept
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr std::uint64_t round(std::uint64_t acc, std::uint64_t input) noexcept
{
    return rotl(acc + input * p2, 31) * p1;
}

constexpr std::uint64_t merge(std::uint64_t h, std::uint64_t acc) noexcept
{
    return (h ^ round(0, acc)) * p1 + p4;
}

// Whole stripes of 32 bytes; the state in locals, since bytes read through a char pointer could
// otherwise alias it and cost a store and a load per step.
const unsigned char* stripes(std::uint64_t (&acc)[4], const unsigned char* p, std::size_t count) noexcept
{
    std::uint64_t a = acc[0], b = acc[1], c = acc[2], d = acc[3];
    for (; count > 0; --count, p += 32) {
        a = round(a, load64(p));
        b = round(b, load64(p + 8));
        c = round(c, load64(p + 16));
        d = round(d, load64(p + 24));
    }
    acc[0] = a;
    acc[1] = b;
    acc[2] = c;
    acc[3] = d;
    return p;
}

} // namespace

void Digest::add(const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += n;
    // Held bytes go first: with 20 held and 50 added, 12 fill the stripe, the next 32 are hashed
    // straight from the input and 6 are held.
    if (held_ > 0) {
        const std::size_t take = n < 32 - held_ ? n : 32 - held_;
        std::memcpy(stripe_ + held_, p, take);
        held_ += take;
        p += take;
        n -= take;
        if (held_ < 32)
            return;
        stripes(acc_, stripe_, 1);
        held_ = 0;
    }
    p = stripes(acc_, p, n / 32);
    n %= 32;
    std::memcpy(stripe_, p, n);
    held_ = n;
}

std::uint64_t Digest::value() const noexcept
{
    std::uint64_t h = 0;
    // Below 32 bytes no stripe was folded, so the lanes still have their starting values and are
    // left out.
    if (total_ >= 32) {
        h = rotl(acc_[0], 1) + rotl(acc_[1], 7) + rotl(acc_[2], 12) + rotl(acc_[3], 18);
        for (const std::uint64_t a : acc_)
            h = merge(h, a);
    } else {
        h = p5;
    }
    h += total_;
    const unsigned char* p = stripe_;
    std::size_t n = held_;
    // The tail is at most 31 bytes: 15 go as one 8, one 4 and three single bytes.
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ round(0, load64(p)), 27) * p1 + p4;
    if (n >= 4) {
        h = rotl(h ^ (std::uint64_t { load32(p) } * p1), 23) * p2 + p3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (std::uint64_t { *p } * p5), 11) * p1;
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}

} // namespace qv::fileio
