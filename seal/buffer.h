// Owning heap buffers for the format's data: zero-filled when made, wiped when released.
#pragma once

#include <cstddef>
#include <memory>

namespace qv {

// Overwrites n bytes in a way the optimiser cannot drop.
void wipe(void* p, std::size_t n) noexcept;

// A zero-filled block of bytes with one owner. Whatever it held is wiped before the
// memory goes back, on every path, so plaintext and key copies never linger in the heap.
class Buffer {
public:
    Buffer() noexcept = default;
    explicit Buffer(std::size_t size);  // throws std::bad_alloc
    ~Buffer() { reset(); }

    Buffer(Buffer&& other) noexcept : p_(std::move(other.p_)), n_(other.n_) { other.n_ = 0; }
    Buffer& operator=(Buffer&& other) noexcept
    {
        if (this != &other) {
            reset();
            p_ = std::move(other.p_);
            n_ = other.n_;
            other.n_ = 0;
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Empty buffer instead of an exception when the memory cannot be had.
    static Buffer tryAllocate(std::size_t size) noexcept;

    unsigned char* data() noexcept { return p_.get(); }
    const unsigned char* data() const noexcept { return p_.get(); }
    char* chars() noexcept { return reinterpret_cast<char*>(p_.get()); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(p_.get()); }
    std::size_t size() const noexcept { return n_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Grows to newSize (never shrinks), keeping the contents; the old block is wiped.
    void grow(std::size_t newSize);

    void reset() noexcept;

private:
    std::unique_ptr<unsigned char[]> p_;
    std::size_t n_ = 0;
};

}  // namespace qv
