// Hands chunks of bytes from one thread to another through a few reused buffers, so that work
// runs on both cores: sealing enciphers on one while the other armours and writes; opening
// decodes and deciphers part of each chunk on one while the other deciphers the rest and writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "buffer.h"

namespace qv {

class Relay {
public:
    struct Chunk {
        Buffer bytes;
        std::size_t used = 0;
        // For deciphering in two segments: the ciphertext block before the chunk, the point where
        // the second segment starts, and the ciphertext block before that point.
        unsigned char previous[8] = {};
        std::size_t split = 0;
        unsigned char middle[8] = {};
    };

    // The buffers are made on their first use, by the thread that fills them: the thread that sets
    // up the work does not wait for all of them before the other can start.
    Relay(std::size_t buffers, std::size_t bufferSize) : storage_(buffers), bufferSize_(bufferSize)
    {
        for (Chunk& c : storage_)
            free_.push_back(&c);
    }

    // Producer: a free chunk to fill, or nullptr once the relay is cancelled. waited tells
    // whether the producer had to wait for the consumer. Throws std::bad_alloc when a buffer
    // cannot be made.
    Chunk* acquire(bool* waited = nullptr)
    {
        std::unique_lock lock(m_);
        if (waited != nullptr)
            *waited = !cancelled_ && free_.empty();
        cv_.wait(lock, [&] { return cancelled_ || !free_.empty(); });
        if (cancelled_)
            return nullptr;
        Chunk* c = free_.front();
        free_.pop_front();
        lock.unlock();
        if (!c->bytes)
            c->bytes = Buffer(bufferSize_);  // throws std::bad_alloc
        return c;
    }
    void submit(Chunk* c)
    {
        {
            std::lock_guard lock(m_);
            full_.push_back(c);
        }
        cv_.notify_all();
    }
    // Producer: nothing more comes.
    void close()
    {
        {
            std::lock_guard lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    // Consumer: the next filled chunk, or nullptr when the producer closed and all were taken,
    // or the relay was cancelled.
    Chunk* next(bool* waited = nullptr)
    {
        std::unique_lock lock(m_);
        if (waited != nullptr)
            *waited = !cancelled_ && !closed_ && full_.empty();
        cv_.wait(lock, [&] { return cancelled_ || closed_ || !full_.empty(); });
        if (cancelled_ || full_.empty())
            return nullptr;
        Chunk* c = full_.front();
        full_.pop_front();
        return c;
    }
    // The bytes stay until the next chunk overwrites them, and every buffer is wiped when the
    // relay goes: wiping each chunk on its way back as well would write the whole result once more.
    void release(Chunk* c)
    {
        wipe(c->previous, sizeof c->previous);
        wipe(c->middle, sizeof c->middle);
        c->used = 0;
        c->split = 0;
        {
            std::lock_guard lock(m_);
            free_.push_back(c);
        }
        cv_.notify_all();
    }

    // Either side: stop both.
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
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Chunk> storage_;
    std::size_t bufferSize_;
    std::deque<Chunk*> free_;
    std::deque<Chunk*> full_;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace qv
