#include "commands/run.h"

#include <QApplication>

#include "commands/code.h"
#include "results/deliver.h"
#include "results/settings.h"
#include "seal/seal.h"

namespace qv::commands {

namespace {

// Inputs from this size on take long enough to show the busy cursor.
constexpr std::size_t busyFrom = 256 * 1024;

class BusyCursor {
public:
    explicit BusyCursor(std::size_t inputSize) : on_(inputSize >= busyFrom)
    {
        if (on_)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (on_)
            QApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool on_;
};

}  // namespace

void sealAndDeliver(Buffer input, std::int32_t byteCount)
{
    std::int32_t length = 0;
    Buffer envelope;
    {
        Buffer key = passphrase::keyCopy();
        BusyCursor busy(input.size());
        envelope = sealMessage(input.chars(), key.chars(), &length, byteCount);
        input.reset();
    }
    if (envelope)
        deliverResult(envelope.chars(), Settings.encryptionDestination, length, ResultKind::Envelope);
}

void openAndDeliver(Buffer input)
{
    std::int32_t length = 0;
    Buffer plain;
    {
        Buffer key = passphrase::keyCopy();
        BusyCursor busy(input.size());
        plain = openMessage(input.chars(), key.chars(), &length);
        input.reset();
    }
    if (plain)
        deliverResult(plain.chars(), Settings.decryptionDestination, length, ResultKind::Plaintext);
}

}  // namespace qv::commands
