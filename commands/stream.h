// Where a result goes when it is too large to hold, and how it gets there: every command asks
// routeFor before the work, with the most its result can take; a result streamed to a file has
// its save dialog after the passphrase and before the work, and waits only beside the chosen
// file until it is whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <QString>

#include "seal/settings.h"
#include "seal/envelope.h"
#include "seal/repair.h"

namespace qv {
class Progress;
}

namespace qv::commands {

// What a command does with its result.
enum class Route {
    InMemory,  // made whole, then put where the destination says
    ToFile,    // streamed to a file chosen before the work
    Nowhere,   // the user declined the offer: the command ends, nothing changed
};

// The one decision for every command, before the work, for a result of at most `bound` bytes.
// The window takes windowCapacity, the clipboard clipboardCapacity: past that the user is offered
// to save it to a file instead, OK streams it there, Cancel ends the command. A result bound for
// a file is held in memory up to what the clipboard takes, and streamed past that, unasked.
Route routeFor(Destination destination, std::uint64_t bound);  // The largest result routeFor keeps in memory for the destination.
std::uint64_t heldAtMost(Destination destination);

// The most bytes an envelope of `shape`, with its zero byte, takes, before its ciphertext is
// known: an armoured character is an ampersand, which takes a space after it, with a chance of 1
// in 64 in a cipher's output. The bound allows the expected count and eight standard deviations
// more, which a cipher's output does not pass.
std::uint64_t envelopeBound(const Shape& shape);

// What a streamed result is read from: the chosen file, or text the command holds.
class Input : public Source {
public:
    // Every read ends at once when `stop` is set.
    virtual void watch(const std::atomic<bool>& stop) = 0;
    // Still whole after the work: as long as it was, and never found shorter while read.
    virtual bool whole() const = 0;
    // Its size when the work began.
    virtual std::uint64_t size() const = 0;
};

// Text the command holds, up to its zero byte.
class MemoryInput final : public Input {
public:
    explicit MemoryInput(std::span<const unsigned char> bytes)
        : bytes_(bytes)
        , size_(bytes.size())
    {
    }
    std::size_t readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) override
    {
        return bytes_.readAt(pos, dst, n);
    }
    std::optional<std::uint64_t> sharedSize() override { return bytes_.sharedSize(); }
    void watch(const std::atomic<bool>&) override { }
    bool whole() const override { return true; }
    std::uint64_t size() const override { return size_; }

private:
    MemorySource bytes_;
    std::uint64_t size_;
};

// Where the envelope stands in an input, and what its body's count says.
struct Located {
    Location where;
    BodyCheck check;
    std::uint64_t length() const { return where.length(); }
};

// Looks for the envelope in the input, under the progress dialog ("Looking for the encrypted
// message in NAME"), counting and checking its body. False when the command ends here (told why,
// or cancelled).
bool locate(Progress& progress, const QString& name, Input& input, Located& found);

// Seals the first shape.length bytes of the input into a file the user chooses now: "Encrypting
// NAME", then "Saving FILE".
void sealToFile(Progress& progress, const QString& name, Input& input, const Shape& shape);  // Opens the envelope in the input into a file the user chooses now. `found` when the envelope
// has been looked for already (an offer needed its size): the damage question, then the save
// dialog. Otherwise the save dialog, then the search and the damage question.
void openToFile(Progress& progress, const QString& name, Input& input, const Located* found = nullptr);

namespace testing {
// Called on the worker thread as a streamed result is saved, with the bytes saved so far (copied,
// or written out to the disk): lets a test act while the save is under way. Set while no command
// runs.
void watchSaving(std::function<void(std::uint64_t savedSoFar)> watcher);
}  // namespace testing

}  // namespace qv::commands
