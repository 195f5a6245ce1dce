// The only file that touches OpenSSL's Blowfish interface. It is deprecated in OpenSSL 3 but
// still present, and it is exactly the cipher the envelope format is defined by.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cipher.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <openssl/blowfish.h>

#include "buffer.h"
#include "envelope.h"

namespace qv {

struct CfbCipher::State {
    BF_KEY schedule;
    unsigned char iv[8];
    int num = 0;
    int enc = BF_ENCRYPT;
    ~State() { wipe(this, sizeof(*this)); }
};

CfbCipher::CfbCipher(std::span<const unsigned char> key, Direction direction)
    : CfbCipher(key, direction, std::span<const unsigned char, 8>(sealIv))
{
}

CfbCipher::CfbCipher(std::span<const unsigned char> key, Direction direction, std::span<const unsigned char, 8> iv)
    : s_(std::make_unique<State>())
{
    static const unsigned char none = 0;  // the schedule reads one byte even of an empty key
    BF_set_key(&s_->schedule, static_cast<int>(std::min<std::size_t>(key.size(), 72)), key.empty() ? &none : key.data());
    std::memcpy(s_->iv, iv.data(), sizeof s_->iv);
    s_->num = 0;
    s_->enc = direction == Direction::Seal ? BF_ENCRYPT : BF_DECRYPT;
}

CfbCipher::~CfbCipher() = default;

void CfbCipher::apply(const unsigned char* in, unsigned char* out, std::size_t n) noexcept
{
    while (n > 0) {
        const std::size_t step = n > static_cast<std::size_t>(LONG_MAX) ? static_cast<std::size_t>(LONG_MAX) : n;
        BF_cfb64_encrypt(in, out, static_cast<long>(step), &s_->schedule, s_->iv, &s_->num, s_->enc);
        in += step;
        out += step;
        n -= step;
    }
}

}  // namespace qv

namespace qv {

void CfbCipher::decipherSegment(std::span<const unsigned char, 8> previous, const unsigned char* in, unsigned char* out,
                                std::size_t n) const noexcept
{
    unsigned char iv[8];
    std::memcpy(iv, previous.data(), sizeof iv);
    int num = 0;
    while (n > 0) {
        const std::size_t step = n > static_cast<std::size_t>(LONG_MAX) ? static_cast<std::size_t>(LONG_MAX) : n;
        BF_cfb64_encrypt(in, out, static_cast<long>(step), &s_->schedule, iv, &num, BF_DECRYPT);
        in += step;
        out += step;
        n -= step;
    }
    wipe(iv, sizeof iv);
}

}  // namespace qv
