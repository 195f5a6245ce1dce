#include "results/deliver.h"

#include <array>
#include <cstring>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QSaveFile>
#include <QStringDecoder>

#include "app/Unit1.h"
#include "app/filedialog.h"
#include "app/forms.h"
#include "app/memo.h"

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

// Windows-1252 where it differs from Latin-1; its five unassigned bytes map to the C1 controls,
// as Windows itself maps them.
constexpr std::array<char16_t, 32> cp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D,
    0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(const unsigned char* bytes, std::size_t size)
{
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        out[i] = b >= 0x80 && b < 0xA0 ? QChar(cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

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

QByteArray bytesFromText(const QString& text) { return text.toUtf8(); }

Buffer zeroTerminatedBytes(const QString& text)
{
    QByteArray bytes = bytesFromText(text);
    Buffer copy(static_cast<std::size_t>(bytes.size()) + 1);
    std::memcpy(copy.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return copy;
}

void wipeText(QString& text)
{
    if (text.isDetached())
        wipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

QString textFromBytes(const char* bytes, std::size_t size)
{
    // A byte order mark is text like any other here, kept rather than dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    if (!utf8.hasError())
        return text;
    wipeText(text);
    return fromWindows1252(reinterpret_cast<const unsigned char*>(bytes), size);
}

QString textFromBytes(std::string_view bytes) { return textFromBytes(bytes.data(), bytes.size()); }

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
