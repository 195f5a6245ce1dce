#include "buffer.h"

#include <cstring>
#include <new>

namespace qv {

namespace {

// memset called through a volatile pointer: the compiler cannot tell what it calls, so it cannot
// drop the stores as dead, even into memory that is freed right after.
void* (*const volatile keptMemset)(void*, int, std::size_t) = std::memset;

}  // namespace

void wipe(void* p, std::size_t n) noexcept
{
    if (p != nullptr && n != 0)
        keptMemset(p, 0, n);
}

Buffer::Buffer(std::size_t size) : p_(std::make_unique<unsigned char[]>(size == 0 ? 1 : size)), n_(size) {}

Buffer Buffer::tryAllocate(std::size_t size) noexcept
{
    try {
        return Buffer(size);
    } catch (const std::bad_alloc&) {
        return Buffer();
    } catch (const std::length_error&) {
        return Buffer();
    }
}

void Buffer::grow(std::size_t newSize)
{
    if (newSize <= n_)
        return;
    Buffer bigger(newSize);
    if (n_ != 0)
        std::memcpy(bigger.data(), data(), n_);
    *this = std::move(bigger);
}

void Buffer::reset() noexcept
{
    wipe(p_.get(), n_);
    p_.reset();
    n_ = 0;
}

}  // namespace qv
