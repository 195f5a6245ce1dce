// Encrypt From Clipboard and Decrypt from Clipboard: seal or open the text on the clipboard
// without passing it through the window.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "forms/Unit1.h"
#include "commands/code.h"
#include "commands/run.h"
#include "results/deliver.h"
#include "text/text.h"

namespace {

// The clipboard's text as the format's bytes, zero-terminated, in a buffer of the command's own.
// A clipboard without text (a picture, nothing at all) reads as empty text. Only reads: what
// stands on the clipboard stays as it was.
qv::Buffer clipboardCopy()
{
    QString text;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        data != nullptr && data->hasText())
        text = data->text();
    qv::Buffer copy = qv::zeroTerminatedBytes(text);
    qv::wipeText(text);
    return copy;
}

// Text ends at its first zero byte, as the clipboard's 8-bit text does.
bool isEmptyText(const qv::Buffer& text) { return text.size() == 0 || text.data()[0] == 0; }

}  // namespace

void TMain::EncryptFromClipboard1Click()
{
    // The clipboard is read only once the passphrase is confirmed, so what was copied while the
    // dialog stood open is what gets sealed.
    if (!qv::passphrase::ask() || !qv::passphrase::lengthRule())
        return;
    qv::Buffer text = clipboardCopy();
    if (isEmptyText(text)) {
        qv::messageBox(qv::msg::noText);
        return;
    }
    qv::commands::sealAndDeliver(std::move(text), 0);
}

void TMain::DecryptfromClipboard1Click()
{
    if (!qv::passphrase::ask())
        return;
    qv::Buffer text = clipboardCopy();
    if (!qv::passphrase::lengthRule())
        return;
    if (isEmptyText(text)) {
        qv::messageBox(qv::msg::noText);
        return;
    }
    qv::commands::openAndDeliver(std::move(text));
}
