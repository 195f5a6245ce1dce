#include "stream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "relay.h"
#include "threads.h"

namespace qv {

namespace {

// A multiple of 3 and of 57, so every chunk but the last armours into whole groups and lines.
constexpr std::size_t chunkBytes = 57 * 3 * 8 * 192;  // 256.5 KiB, whole lines and whole blocks
constexpr std::size_t relayBuffers = 3;
// Sealing reads up to this many chunks ahead of the cipher.
constexpr std::size_t sealBuffers = 4;

// Sealing's chunks go round between two threads: read, enciphered, then armoured, written and
// read into again. Each hand-over says whether it is the last of its kind.
class Round {
public:
    Round(std::size_t buffers, std::size_t size)
        : storage_(buffers)
    {
        for (Relay::Chunk& c : storage_)
            c.bytes = Buffer(size);
    }
    std::vector<Relay::Chunk*> chunks()
    {
        std::vector<Relay::Chunk*> all;
        for (Relay::Chunk& c : storage_)
            all.push_back(&c);
        return all;
    }

    void toCipher(Relay::Chunk* c, bool last) { put(read_, c, last); }
    Relay::Chunk* forCipher() { return take(read_); }
    void toArmour(Relay::Chunk* c, bool last) { put(enciphered_, c, last); }
    Relay::Chunk* forArmour() { return take(enciphered_); }

    void cancel()
    {
        {
            std::lock_guard lock(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }
    bool cancelled()
    {
        std::lock_guard lock(m_);
        return cancelled_;
    }

private:
    struct Line {
        std::deque<Relay::Chunk*> chunks;
        bool ended = false;
    };
    void put(Line& line, Relay::Chunk* c, bool last)
    {
        {
            std::lock_guard lock(m_);
            line.chunks.push_back(c);
            line.ended = last;
        }
        cv_.notify_all();
    }
    // The next chunk, or nullptr once the line ended and was emptied, or the round was cancelled.
    Relay::Chunk* take(Line& line)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_ || !line.chunks.empty() || line.ended; });
        if (cancelled_ || line.chunks.empty())
            return nullptr;
        Relay::Chunk* c = line.chunks.front();
        line.chunks.pop_front();
        return c;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Relay::Chunk> storage_;
    Line read_;
    Line enciphered_;
    bool cancelled_ = false;
};

// Thrown through the decoder when the work is to end early; never leaves this file.
struct Abandoned {};

// The bytes of a chunk for a job of `length` bytes: a small job gets buffers of its own size, not
// of a large file's (zero-filling and wiping those cost a small job more than its work).
std::size_t chunkFor(std::uint64_t length) noexcept
{
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, chunkBytes));
}

// How many of `most` buffers a job of `length` bytes can fill at once.
std::size_t buffersFor(std::uint64_t length, std::size_t most) noexcept
{
    return static_cast<std::size_t>(std::clamp<std::uint64_t>((length + chunkBytes - 1) / chunkBytes, 1, most));
}

// A job of one chunk leaves a second thread nothing to overlap (each step waits for the one
// before), and starting it costs more than the job: one thread does it, as where there is none.
bool onOneThread(std::uint64_t length) noexcept
{
    return !secondThread || length <= chunkBytes;
}

// Each chunk read, enciphered, armoured and written in turn.
StreamStatus sealOnOneThread(Source& plain, const Shape& shape, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control, SealInput input)
{
    EnvelopeWriter writer(key, shape);
    const auto length = static_cast<std::uint64_t>(shape.length);
    Buffer chunk(length == 0 ? 0 : chunkFor(length));
    Buffer armoured(EnvelopeWriter::maxOutput(chunk.size()) + EnvelopeWriter::maxFinish);
    const std::string head = beginTagLine(shape);
    if (!write(head.data(), head.size()))
        return StreamStatus::WriteFailed;
    std::uint64_t pos = 0;
    while (pos < length) {
        if (control.stop.load(std::memory_order_relaxed))
            return StreamStatus::Stopped;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - pos));
        if (plain.readAt(pos, chunk.data(), want) != want)
            return StreamStatus::ReadFailed;
        if (input == SealInput::Plain)
            writer.encipher(chunk.data(), chunk.data(), want);
        pos += want;
        if (!write(armoured.chars(), writer.armour(chunk.data(), want, armoured.chars())))
            return StreamStatus::WriteFailed;
        control.done.store(pos, std::memory_order_relaxed);
    }
    if (!write(armoured.chars(), writer.finish(armoured.chars())))
        return StreamStatus::WriteFailed;
    return StreamStatus::Done;
}

// The decoded bytes gather into one chunk, deciphered and written whenever it is full.
StreamStatus openOnOneThread(const BodyDecoding& decode, std::uint64_t length, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control)
{
    CfbCipher cipher(key, CfbCipher::Direction::Open);
    Buffer chunk(chunkFor(length));
    std::size_t used = 0;
    std::uint64_t done = 0;
    StreamStatus status = StreamStatus::Done;
    const auto flush = [&] {
        if (control.stop.load(std::memory_order_relaxed)) {
            status = StreamStatus::Stopped;
            throw Abandoned{};
        }
        cipher.apply(chunk.data(), chunk.data(), used);
        const bool ok = write(chunk.chars(), used);
        done += used;
        used = 0; // overwritten by the next chunk, wiped with the buffer
        if (!ok) {
            status = StreamStatus::WriteFailed;
            throw Abandoned{};
        }
        control.done.store(done, std::memory_order_relaxed);
    };
    bool bodyWhole = true;
    try {
        bodyWhole = decode([&](unsigned char* bytes, std::size_t n) {
            while (n > 0) {
                const std::size_t take = std::min(n, chunk.size() - used);
                std::memcpy(chunk.data() + used, bytes, take);
                used += take;
                bytes += take;
                n -= take;
                if (used == chunk.size())
                    flush();
            }
        });
        if (used > 0)
            flush();
    } catch (const Abandoned&) {
        return status;
    }
    if (!bodyWhole)
        return StreamStatus::ReadFailed;
    return control.stop.load() ? StreamStatus::Stopped : StreamStatus::Done;
}

}  // namespace

StreamStatus sealStream(Source& plain, const Shape& shape, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control, SealInput input)
{
    const auto length = static_cast<std::uint64_t>(shape.length);
    if (onOneThread(length))
        return sealOnOneThread(plain, shape, key, write, control, input);
    EnvelopeWriter writer(key, shape);
    Round round(buffersFor(length, sealBuffers), chunkBytes);
    bool written = true;
    bool readFailed = false;
    std::exception_ptr failure;
    // The cipher's chain runs on this thread alone. A second one reads the plaintext ahead of it,
    // and armours and writes what it enciphered, then reads the next chunk into the same buffer.
    std::thread io([&] {
        try {
            std::uint64_t pos = 0;
            const auto readInto = [&](Relay::Chunk* c) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, length - pos));
                const std::size_t got = plain.readAt(pos, c->bytes.data(), want);
                if (got != want) {
                    readFailed = true;
                    return false;
                }
                c->used = got;
                pos += got;
                round.toCipher(c, pos == length);
                return true;
            };
            Buffer armoured(EnvelopeWriter::maxOutput(chunkBytes) + EnvelopeWriter::maxFinish);
            const std::string head = beginTagLine(shape);
            written = write(head.data(), head.size());
            for (Relay::Chunk* c : round.chunks()) {
                if (!written || pos == length || !readInto(c))
                    break;
            }
            while (written && !readFailed) {
                Relay::Chunk* c = round.forArmour();
                if (c == nullptr)
                    break;
                written = write(armoured.chars(), writer.armour(c->bytes.data(), c->used, armoured.chars()));
                if (written && pos < length)
                    readInto(c);
            }
            if (written && !readFailed && !round.cancelled())
                written = write(armoured.chars(), writer.finish(armoured.chars()));
            wipe(armoured.data(), armoured.size());
        } catch (...) {
            failure = std::current_exception();
            written = false;
        }
        if (!written || readFailed)
            round.cancel();
    });

    StreamStatus status = StreamStatus::Done;
    try {
        std::uint64_t done = 0;
        for (;;) {
            if (control.stop.load(std::memory_order_relaxed)) {
                status = StreamStatus::Stopped;
                round.cancel();
                break;
            }
            Relay::Chunk* c = round.forCipher();
            if (c == nullptr)
                break;  // all enciphered, or the other thread gave up
            if (input == SealInput::Plain)
                writer.encipher(c->bytes.data(), c->bytes.data(), c->used);
            done += c->used;
            round.toArmour(c, done == length);
            control.done.store(done, std::memory_order_relaxed);
        }
    } catch (...) {
        round.cancel();
        io.join();
        throw;
    }
    io.join();
    if (failure)
        std::rethrow_exception(failure);
    if (readFailed)
        return StreamStatus::ReadFailed;
    if (status == StreamStatus::Done && !written)
        status = StreamStatus::WriteFailed;
    return status;
}

StreamStatus openStream(const BodyDecoding& decode, std::uint64_t length, std::span<const unsigned char> key,
    const StreamWriter& write, StreamControl& control)
{
    if (onOneThread(length))
        return openOnOneThread(decode, length, key, write, control);
    // One cipher handle per thread: a handle is never shared between threads. This thread's is
    // made first, so that the library's one-time self-test has run before the second thread makes
    // its own beside this one's work.
    CfbCipher cipher(key, CfbCipher::Direction::Open);
    // chunkBytes is a multiple of 8: chunks start on a block
    Relay relay(buffersFor(length, relayBuffers), chunkBytes);
    // The share of each chunk, in 64ths, that the decoding thread deciphers; this thread deciphers
    // the rest. It moves towards whichever thread waits, so neither core is left idle.
    constexpr int shareSteps = 64;
    std::atomic<int> share{shareSteps / 2};
    bool bodyWhole = true;
    std::exception_ptr failure;
    // A second thread reads, decodes and deciphers the first part of each chunk; this one
    // deciphers the rest and writes. Each cipher-feedback block depends only on its own
    // ciphertext block and the one before, so the two parts give exactly the bytes of one pass.
    std::thread reader([&] {
        try {
            CfbCipher readerCipher(key, CfbCipher::Direction::Open);
            unsigned char previous[8];
            std::copy(sealIv.begin(), sealIv.end(), previous);
            Relay::Chunk* c = nullptr;
            auto hand = [&] {
                std::memcpy(c->previous, previous, 8);
                if (c->used >= 8)
                    std::memcpy(previous, c->bytes.data() + c->used - 8, 8);
                c->split = c->used * static_cast<std::size_t>(share.load()) / shareSteps / 8 * 8;
                if (c->split > 0) {
                    std::memcpy(c->middle, c->bytes.data() + c->split - 8, 8);
                    readerCipher.decipherSegment(std::span<const unsigned char, 8>(c->previous, 8), c->bytes.data(),
                        c->bytes.data(), c->split);
                }
                relay.submit(c);
                c = nullptr;
            };
            bodyWhole = decode([&](unsigned char* bytes, std::size_t n) {
                while (n > 0) {
                    bool waited = false;
                    if (c == nullptr && (c = relay.acquire(&waited)) == nullptr)
                        throw Abandoned{};
                    if (waited && share.load() < shareSteps - 4)
                        ++share;  // the writer is behind: take more of each chunk
                    const std::size_t take = std::min(n, c->bytes.size() - c->used);
                    std::memcpy(c->bytes.data() + c->used, bytes, take);
                    c->used += take;
                    bytes += take;
                    n -= take;
                    if (c->used == c->bytes.size())
                        hand();
                }
            });
            if (c != nullptr)
                hand();
            wipe(previous, sizeof previous);
        } catch (const Abandoned&) {
        } catch (...) {
            failure = std::current_exception();
            relay.cancel();
        }
        relay.close();
    });

    StreamStatus status = StreamStatus::Done;
    std::uint64_t done = 0;
    for (;;) {
        bool waited = false;
        Relay::Chunk* c = relay.next(&waited);
        if (c == nullptr)
            break;
        if (control.stop.load(std::memory_order_relaxed)) {
            relay.release(c);
            status = StreamStatus::Stopped;
            break;
        }
        if (waited && share.load() > 4)
            --share;  // the reader is behind: leave it less of each chunk
        const unsigned char* before = c->split > 0 ? c->middle : c->previous;
        cipher.decipherSegment(std::span<const unsigned char, 8>(before, 8), c->bytes.data() + c->split,
            c->bytes.data() + c->split, c->used - c->split);
        const bool ok = write(c->bytes.chars(), c->used);
        done += c->used;
        relay.release(c);
        if (!ok) {
            status = StreamStatus::WriteFailed;
            break;
        }
        control.done.store(done, std::memory_order_relaxed);
    }
    if (status != StreamStatus::Done)
        relay.cancel();
    reader.join();
    if (failure)
        std::rethrow_exception(failure);
    if (status == StreamStatus::Done && !bodyWhole)
        status = StreamStatus::ReadFailed;
    // A stop that came while the last chunk was written still counts: the caller asked for nothing.
    if (status == StreamStatus::Done && control.stop.load())
        status = StreamStatus::Stopped;
    return status;
}

}  // namespace qv
