// What the two platforms' commits share: the progress of a commit's passes, and the test hook that
// spoils what a pass reads. Internal to fileio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output.h"

namespace qv::fileio {

// Zeroes what a pass read when a test asked that pass to be spoiled.
void spoiled(testing::Spoil pass, unsigned char* p, std::size_t n) noexcept;

// The passes of one commit as one progress report. A stop asked for is honoured only where the
// pass says the target is still untouched.
struct Steps {
    const Progress* progress = nullptr;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool stopped = false;

    // False when the caller asked to stop.
    bool advance(std::uint64_t n)
    {
        done += n;
        if (progress != nullptr && *progress && !(*progress)(done, total))
            stopped = true;
        return !stopped;
    }
};

}  // namespace qv::fileio
