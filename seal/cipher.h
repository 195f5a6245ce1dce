// Blowfish in 64-bit cipher feedback mode, started from the fixed vector for every message.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace qv {

// One cipher handle: one thread at a time. Opening on two threads takes one object per thread.
// Throws std::system_error when the cipher library cannot give Blowfish (a library that refuses
// it, as one in FIPS mode does); nothing else about the cipher can fail.
class CfbCipher {
public:
    enum class Direction { Seal, Open };

    // key: its first 72 bytes (the schedule takes no more); an empty key is keyed as one zero
    // byte, which gives the same schedule. Every envelope starts from sealIv; the vector is a
    // parameter only so that the cipher can be checked against published vectors.
    CfbCipher(std::span<const unsigned char> key, Direction direction);
    CfbCipher(std::span<const unsigned char> key, Direction direction, std::span<const unsigned char, 8> iv);
    ~CfbCipher();
    CfbCipher(const CfbCipher&) = delete;
    CfbCipher& operator=(const CfbCipher&) = delete;

    // Continues the one pass over the message: in and out may be the same bytes.
    void apply(const unsigned char* in, unsigned char* out, std::size_t n);

    // Opening only: deciphers a segment of the message that starts on a block boundary (a multiple
    // of 8 bytes from the message's start), given the ciphertext block just before it (the start
    // vector for the first segment). In cipher feedback each plaintext block depends only on its
    // own ciphertext block and the one before, so segments can be deciphered apart, on several
    // threads at once (one object each), and give exactly the bytes of the one pass. The handle
    // restarts from `previous`: apply() does not continue after it.
    void decipherSegment(std::span<const unsigned char, 8> previous, const unsigned char* in, unsigned char* out,
                         std::size_t n);

private:
    struct State;  // the cipher library's types stay in the .cpp
    std::unique_ptr<State> s_;
};

}  // namespace qv
