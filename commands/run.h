// The part of the command skeleton that all six commands share, from the key copy on: seal or
// open the input, release it with the key copy, deliver the result, release the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "seal/buffer.h"

namespace qv::commands {

// Shows the busy cursor while it lives, when the work is large enough to be noticed.
class BusyCursor {
public:
    static constexpr std::size_t busyFrom = 256 * 1024;
    explicit BusyCursor(std::size_t workSize);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool on_;
};

// byteCount 0 seals the input as zero-terminated text; above 0, as that many bytes. Before the
// work, a result larger than its destination takes goes the way routeFor (stream.h) says.
void sealAndDeliver(Buffer input, std::int32_t byteCount);
// Opening that finds nothing to open has told the user why; nothing is delivered then. A text
// larger than its destination takes has its envelope looked for first, and a result too large
// for the destination goes the way routeFor says.
void openAndDeliver(Buffer input);

namespace testing {
// Called on the worker thread after each read of the file Encrypt File or Decrypt File streams,
// with the bytes read from it so far in the command (all passes): lets a test change the file at
// a known point of the work, however fast the work runs. Set while no command runs.
void watchChosenFileReads(std::function<void(std::uint64_t readSoFar)> watcher);
}  // namespace testing

}  // namespace qv::commands
