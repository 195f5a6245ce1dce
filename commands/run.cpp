#include "commands/run.h"

#include <cstring>
#include <optional>

#include <QApplication>

#include "commands/code.h"
#include "commands/confirm.h"
#include "commands/stream.h"
#include "forms/progress.h"
#include "results/deliver.h"
#include "seal/settings.h"
#include "seal/seal.h"

namespace qv::commands {

BusyCursor::BusyCursor(std::size_t workSize) : on_(workSize >= busyFrom)
{
    if (on_)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    if (on_)
        QApplication::restoreOverrideCursor();
}

namespace {

std::span<const unsigned char> textBytes(const Buffer& text, std::size_t size) { return {text.data(), size}; }

// Text is sealed without its carriage returns, as sealMessage seals it: taken out here already,
// so that the size decided on and a text streamed to a file are what sealing takes. The length
// without the zero byte.
std::size_t withoutCarriageReturns(Buffer& text)
{
    char* out = text.chars();
    for (const char* in = text.chars(); *in != '\0'; ++in)
        if (*in != '\r')
            *out++ = *in;
    const auto length = static_cast<std::size_t>(out - text.chars());
    std::memset(out, 0, std::strlen(out));  // the tail left behind is cleared, not kept as a copy
    return length;
}

}  // namespace

// The busy cursor covers delivery too: putting a large result in the window takes long.
void sealAndDeliver(Buffer input, std::int32_t byteCount)
{
    const BusyCursor busy(input.size());
    // Text is sealed with its zero byte.
    const std::size_t plainSize = byteCount > 0 ? static_cast<std::size_t>(byteCount) : withoutCarriageReturns(input) + 1;
    // Too large for the format: sealing says so.
    if (const std::optional<Shape> shape = shapeFor(static_cast<std::int64_t>(plainSize))) {
        switch (routeFor(Settings.encryptionDestination, envelopeBound(*shape))) {
        case Route::InMemory:
            break;
        case Route::ToFile: {
            MemoryInput text(textBytes(input, plainSize));
            Progress progress(QStringLiteral("Encrypt"));
            sealToFile(progress, QStringLiteral("the text"), text, *shape);
            return;
        }
        case Route::Nowhere:
            return;
        }
    }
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
    // No text opens to more than its own size: only a text larger than the destination takes can
    // hold an envelope too large for it, and only there is the envelope looked for first.
    const Destination destination = Settings.decryptionDestination;
    const std::size_t textSize = std::strlen(input.chars());
    if (textSize > heldAtMost(destination)) {
        MemoryInput text(textBytes(input, textSize));
        Progress progress(QStringLiteral("Decrypt"));
        Located found;
        if (!locate(progress, QStringLiteral("the text"), text, found))
            return;
        switch (routeFor(destination, found.length())) {
        case Route::InMemory:
            break;
        case Route::ToFile:
            openToFile(progress, QStringLiteral("the text"), text, &found);
            return;
        case Route::Nowhere:
            return;
        }
    }
    std::int32_t length = 0;
    Buffer plain;
    OpenReport report;
    {
        Buffer key = passphrase::keyCopy();
        plain = openText(input.chars(), input.size(), key.chars(), &length, report);
        input.reset();
    }
    if (plain && confirmOpened(report, Settings.decryptionDestination))
        deliverResult(plain.chars(), Settings.decryptionDestination, length, ResultKind::Plaintext);
}

}  // namespace qv::commands
