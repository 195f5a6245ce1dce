// Whether an opened plaintext looks like something sealing takes in.
//
// The format has no check of its own, so a wrong passphrase gives bytes of the right size that
// mean nothing: to a block cipher in feedback mode, what a wrong key deciphers is random bytes.
// What sealing takes in is not random. A text sealed from the window, the clipboard or as text
// ends in the one zero byte sealing adds, and holds no other; a text file holds none, and is UTF-8
// or Windows-1252 with few bytes above 0x7F; neither holds control characters other than the
// blanks and line ends. Random bytes break one of these within a few dozen bytes, almost surely.
// Binary files are no text either: they are judged as a wrong passphrase would be, which is why
// only destinations that take text ask about it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class PlaintextCheck {
public:
    // Feed the plaintext's L bytes, in order, in chunks of any size.
    void feed(const unsigned char* bytes, std::size_t n) noexcept;

    // The plaintext ends in its one zero byte, as a text sealed as text does.
    bool sealedText() const noexcept { return length_ > 0 && last_ == 0 && zeros_ == 1; }
    // A sealed text or a text file, as above. An empty plaintext has nothing to judge: true.
    bool looksRight() const noexcept;
    // A sealed text whose bytes before its zero read as text: what opening a text sealed as text
    // under the right passphrase gives (quietvault-cli open --text holds results to this).
    bool readsAsSealedText() const noexcept { return sealedText() && looksRight(); }

private:
    void take(unsigned char c) noexcept;

    std::uint64_t length_ = 0;
    std::uint64_t zeros_ = 0;
    std::uint64_t controls_ = 0;   // control characters other than blanks, line ends and escape
    std::uint64_t high_ = 0;       // bytes above 0x7F
    std::uint64_t undefined_ = 0;  // the five bytes Windows-1252 leaves unassigned
    unsigned char last_ = 0;
    // UTF-8 decoding: continuation bytes still due, and the range the next one must fall in (it
    // is narrower after E0, ED, F0 and F4, which keeps out overlong forms and surrogates).
    int due_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high2_ = 0xBF;
    bool utf8_ = true;
};

}  // namespace qv
