/*
 * Seals or opens a message held in memory, then hands the result to delivery. The key copy and the
 * input are both released before that step, and opening may first put a question to the user.
 */
#include "commands/run.h"

#include <QApplication>

#include "commands/code.h"
#include "commands/confirm.h"
#include "results/deliver.h"
#include "seal/settings.h"
#include "seal/seal.h"

namespace qv::commands {

// The threshold is inclusive: 262144 bytes show the cursor, 262143 do not.
BusyCursor::BusyCursor(std::size_t workSize) : on_(workSize >= busyFrom)
{
    if (on_)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    // Override cursors stack, so a restore without its own set would remove an enclosing command's
    // cursor.
    if (on_)
        QApplication::restoreOverrideCursor();
}

// The busy cursor covers delivery too: putting a large result in the window takes long.
void sealAndDeliver(Buffer input, std::int32_t byteCount)
{
    const BusyCursor busy(input.size());
    std::int32_t length = 0;
    Buffer envelope;
    {
        Buffer key = passphrase::keyCopy();
        envelope = sealMessage(input.chars(), key.chars(), &length, byteCount);
        input.reset();
    }
    if (envelope)
        deliverResult(envelope.chars(), Settings.encryptionDestination, length, ResultKind::Envelope);
}

void openAndDeliver(Buffer input)
{
    const BusyCursor busy(input.size());
    std::int32_t length = 0;
    Buffer plain;
    OpenReport report;
    {
        Buffer key = passphrase::keyCopy();
        plain = openMessage(input.chars(), key.chars(), &length, report);
        input.reset();
    }
    // The order matters: a failed opening asks nothing, and a No drops the plaintext undelivered.
    if (plain && confirmOpened(report, Settings.decryptionDestination))
        deliverResult(plain.chars(), Settings.decryptionDestination, length, ResultKind::Plaintext);
}

}  // namespace qv::commands
