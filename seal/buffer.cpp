#include "buffer.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace qv {

void wipe(void* p, std::size_t n) noexcept
{
    if (p != nullptr && n != 0)
        OPENSSL_cleanse(p, n);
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
