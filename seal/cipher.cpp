// The only file that touches the cipher library, libgcrypt: GnuPG's, packaged for every platform
// we build on, with a Blowfish in x86-64 assembly whose cipher-feedback decryption works on four
// blocks at once. Its Blowfish CFB gives exactly the bytes of the one the envelope format was
// defined by (tests/core/oracle_test.cpp holds it to that).
#include "cipher.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <gcrypt.h>

#include "buffer.h"
#include "envelope.h"

namespace qv {

namespace {

constexpr const char* minimumVersion = "1.8.0";
constexpr std::size_t maxScheduleKey = 72;  // Blowfish's schedule takes 18 words of key at most

class GcryptCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "libgcrypt"; }
    std::string message(int code) const override { return gcry_strerror(static_cast<gcry_error_t>(code)); }
};

const std::error_category& gcryptCategory() noexcept
{
    static const GcryptCategory category;
    return category;
}

[[noreturn]] void fail(gcry_error_t error, const char* what)
{
    throw std::system_error(static_cast<int>(error), gcryptCategory(), what);
}

// libgcrypt is initialised once per process, before its first use; a function-local static makes
// that safe from any thread. Another library in the process (the desktop program's Qt brings in
// libsystemd, which uses libgcrypt too) may have done it already, and its settings then stand.
//
// Secure memory is turned off. It would lock the key schedule's pages out of swap, but the
// passphrase it is made from, and the plaintext, live in the callers' ordinary memory (the text
// area, the clipboard's copy, the CLI's buffers), so it would guard nothing that swap does not
// show elsewhere. It also needs the right to lock memory, prints a warning to standard error
// where that is missing, and has nothing like it on every platform. What secrecy we keep is by
// wiping: each handle's context (schedule, vector, feedback) is wiped by gcry_cipher_close, and
// every buffer and vector of ours by wipe().
void initialiseLibrary()
{
    static const gcry_error_t status = []() -> gcry_error_t {
        if (gcry_check_version(minimumVersion) == nullptr)
            return gcry_error(GPG_ERR_NOT_SUPPORTED);
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return 0;
    }();
    if (status != 0)
        fail(status, "libgcrypt older than 1.8.0");
}

}  // namespace

// gcry_cipher_close wipes the context it frees: the key schedule, the vector and the feedback
// state. It does not know the key it was given, the vectors we hand it, or the data: those are
// the callers' to wipe.
struct CfbCipher::State {
    gcry_cipher_hd_t handle = nullptr;
    bool open = false;
    ~State() { gcry_cipher_close(handle); }
};

CfbCipher::CfbCipher(std::span<const unsigned char> key, Direction direction)
    : CfbCipher(key, direction, std::span<const unsigned char, 8>(sealIv))
{
}

CfbCipher::CfbCipher(std::span<const unsigned char> key, Direction direction, std::span<const unsigned char, 8> iv)
    : s_(std::make_unique<State>())
{
    initialiseLibrary();
    s_->open = direction == Direction::Open;
    if (const gcry_error_t e = gcry_cipher_open(&s_->handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CFB, 0))
        fail(e, "Blowfish in cipher feedback mode");
    // Blowfish's schedule repeats the key's bytes over its 72; an empty key was always keyed as a
    // single zero byte, which libgcrypt, refusing empty keys, is given instead.
    static const unsigned char zero = 0;
    const unsigned char* k = key.empty() ? &zero : key.data();
    const std::size_t length = key.empty() ? 1 : std::min(key.size(), maxScheduleKey);
    // libgcrypt refuses a key whose schedule has repeated S-box entries; the format's cipher takes
    // every passphrase, and envelopes sealed elsewhere under such a one must still open.
    gcry_cipher_ctl(s_->handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    if (const gcry_error_t e = gcry_cipher_setkey(s_->handle, k, length); e && gcry_err_code(e) != GPG_ERR_WEAK_KEY)
        fail(e, "Blowfish key");
    if (const gcry_error_t e = gcry_cipher_setiv(s_->handle, iv.data(), iv.size()))
        fail(e, "Blowfish vector");
}

CfbCipher::~CfbCipher() = default;

namespace {

void run(gcry_cipher_hd_t handle, bool decrypt, const unsigned char* in, unsigned char* out, std::size_t n)
{
    if (n == 0)
        return;
    // In place the library wants no input pointer; otherwise the two must not overlap.
    const unsigned char* from = in == out ? nullptr : in;
    const std::size_t fromSize = in == out ? 0 : n;
    const gcry_error_t e =
        decrypt ? gcry_cipher_decrypt(handle, out, n, from, fromSize) : gcry_cipher_encrypt(handle, out, n, from, fromSize);
    if (e != 0)
        fail(e, "Blowfish");
}

}  // namespace

void CfbCipher::apply(const unsigned char* in, unsigned char* out, std::size_t n)
{
    run(s_->handle, s_->open, in, out, n);
}

void CfbCipher::decipherSegment(std::span<const unsigned char, 8> previous, const unsigned char* in, unsigned char* out,
                                std::size_t n)
{
    // A fresh vector also puts the feedback position back to the block's start.
    if (const gcry_error_t e = gcry_cipher_setiv(s_->handle, previous.data(), previous.size()))
        fail(e, "Blowfish vector");
    run(s_->handle, true, in, out, n);
}

}  // namespace qv
