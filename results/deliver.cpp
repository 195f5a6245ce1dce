#include "results/deliver.h"

#include <cstring>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QSaveFile>

#include "app/Unit1.h"
#include "app/filedialog.h"
#include "app/forms.h"
#include "app/memo.h"
#include "text/text.h"

namespace qv {

namespace {

// A box shown while the busy cursor is up gets the ordinary one, and the busy one comes back after.
class NormalCursor {
public:
    NormalCursor() : pushed_(QApplication::overrideCursor() != nullptr)
    {
        if (pushed_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor()
    {
        if (pushed_)
            QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool pushed_;
};

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QString clipboardPrompt = QStringLiteral("About to copy %1 bytes to the clipboard");
const QString clipboardCaption = QStringLiteral("Confirm Clipboard Operation");
constexpr char secretHintFormat[] = "x-kde-passwordManagerHint";

void toClipboard(const char* buffer, ResultKind kind)
{
    const std::size_t size = std::strlen(buffer);
    if (Settings.acknowledgeClipboard != 0
        && messageBox(clipboardPrompt.arg(static_cast<qulonglong>(size)), clipboardCaption) != QMessageBox::Ok)
        return;
    auto data = std::make_unique<QMimeData>();
    data->setText(textFromBytes(buffer, size));
    if (kind == ResultKind::Plaintext)
        data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
}

// Written beside the target and moved over it only once every byte is there, so a failed write
// (a full disk) leaves the old file exactly as it was.
void toFile(const char* buffer, std::int32_t length)
{
    const QString name = Main->SaveFile->choose();
    if (name.isEmpty())
        return;
    QSaveFile file(name);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        std::int64_t written = 0;
        while (written < length) {
            const qint64 n = file.write(buffer + written, length - written);
            if (n <= 0)
                break;
            written += n;
        }
        ok = written == length;
        if (ok)
            ok = file.commit();
        else
            file.cancelWriting();
    }
    if (!ok)
        messageBox(msg::writeFailed);
}

}  // namespace

QMessageBox::StandardButton messageBox(const QString& text, const QString& caption)
{
    NormalCursor cursor;
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, Main);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
}

QMessageBox::StandardButton messageBox(const Failure& failure)
{
    return messageBox(fromView(failure.text), fromView(failure.caption));
}

void deliverResult(const char* buffer, Destination destination, std::int32_t length, ResultKind kind)
{
    if (buffer == nullptr)
        return;
    if (length == 0)
        length = static_cast<std::int32_t>(std::strlen(buffer));
    switch (destination) {
    case Destination::Window:
        Main->Memo->setBytes(buffer);
        break;
    case Destination::Clipboard:
        toClipboard(buffer, kind);
        break;
    case Destination::File:
        toFile(buffer, length);
        break;
    }
}

}  // namespace qv
