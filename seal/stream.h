// Sealing and opening as streams: from a Source to a writer, in constant memory, with the cipher
// on one thread and reading, armouring or decoding on another (a job of one chunk, a quarter MiB,
// runs on the calling thread alone, in buffers of its own size). For inputs too large to hold
// whole, and for work that another thread watches and may stop (the desktop program's file
// commands run these on a worker thread behind a progress dialog).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "envelope.h"

namespace qv {

// Shared with the thread that watches the work.
struct StreamControl {
    // Sealing: plaintext bytes read and enciphered. Opening: plaintext bytes deciphered.
    std::atomic<std::uint64_t> done{0};
    // Set from any thread to end the work at the next chunk.
    std::atomic<bool> stop{false};
};

// Takes the next piece of the result, in order; false when it could not (a full disk).
using StreamWriter = std::function<bool(const char* data, std::size_t n)>;

enum class StreamStatus {
    Done,
    ReadFailed,   // the source gave fewer bytes than it promised
    WriteFailed,  // the writer refused a piece
    Stopped,      // control.stop was set
};

// What a sealing stream reads: the plaintext, or its ciphertext already made by an earlier pass
// (quietvault-cli keeps that when it had to count the envelope first).
enum class SealInput { Plain, Enciphered };

// Seals the first shape.length bytes of plain: the writer gets the begin-tag line, the body and
// the end tag, without the terminating zero byte.
StreamStatus sealStream(Source& plain, const Shape& shape, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control, SealInput input = SealInput::Plain);

// Runs the body's decoding: feeds every still-enciphered byte, in order, to the sink it is given,
// and returns false when its source ended before the body did. decodeBody over a Location is one;
// a decoding through a repair is another.
using BodyDecoding = std::function<bool(const BodyDecoder::Sink&)>;

// Deciphers what decode produces (it runs on a thread of its own) and hands the plaintext to the
// writer: all the bytes the envelope's length field announces, zero bytes included. length is that
// count (Location's n less its pad): it sizes the buffers and decides whether a second thread is
// worth starting; the bytes written are the same whatever it says.
StreamStatus openStream(const BodyDecoding& decode, std::uint64_t length, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control);

}  // namespace qv
