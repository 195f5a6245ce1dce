/*
 * Hands a finished result to the window, the clipboard or a file, and shows the message boxes that
 * go with it. deliverResult settles the length and branches on the destination; the clipboard
 * branch may ask first, and the file branch asks for a name and writes through a replacing file.
 * capacityOf and offerFileInstead serve callers that weigh a result's size beforehand, since
 * deliverResult itself checks no limit. Failed writes end in reportWriteFailure, which callers
 * that stream to a file can use as well. The dialogs hang on the global Main, which must exist
 * before a call.
 */
#include "results/deliver.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include "forms/Unit1.h"
#include "forms/cursor.h"
#include "forms/filedialog.h"
#include "forms/globals.h"
#include "forms/memo.h"
#include "fileio/output.h"
#include "text/text.h"

namespace qv {

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QString clipboardPrompt = QStringLiteral("About to copy %1 bytes to the clipboard");
const QString clipboardCaption = QStringLiteral("Confirm Clipboard Operation");
constexpr char secretHintFormat[] = "x-kde-passwordManagerHint";

void toClipboard(const char* buffer, ResultKind kind)
{
    // Counts bytes up to the first zero, so the buffer must be zero-terminated; the prompt shows
    // this number, not a count of characters.
    const std::size_t size = std::strlen(buffer);
    if (Settings.acknowledgeClipboard != 0
        && messageBox(clipboardPrompt.arg(static_cast<qulonglong>(size)), clipboardCaption) != QMessageBox::Ok)
        return;
    auto data = std::make_unique<QMimeData>();
    data->setText(textFromBytes(buffer, size));
    if (kind == ResultKind::Plaintext)
        data->setData(QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data, hence release(): keeping the pointer here would
    // delete it twice.
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
}

// The chosen file is replaced only once every byte is written (a full disk leaves the old file
// exactly as it was), and rewritten in place from a finished copy where it must keep its other
// names. The result waits only beside the chosen file: a writable file in a folder the user
// cannot write has no room for it there, and is refused rather than saved by way of another
// folder.
void toFile(const char* buffer, std::int32_t length)
{
    const QString name = Main->SaveFile->choose();
    if (name.isEmpty())
        return;
    const QByteArray path = qv::fileNameBytes(name);
    // The || chain stops at the first failure, so nothing is written to a file that did not open,
    // and commit() runs only after a complete write.
    fileio::ReplacingFile file;
    if (!file.open(
            std::string_view(path.constData(), static_cast<std::size_t>(path.size())), {}, fileio::Spool::BesideOnly)
        || !file.write(buffer, static_cast<std::size_t>(length)) || !file.commit()) {
        // Copied before discard(), so the report does not depend on what discarding does to the
        // file object.
        const fileio::Error error = file.error();
        file.discard();
        reportWriteFailure(error, QFileInfo(name).absolutePath(), static_cast<std::uint64_t>(length));
    }
}

}  // namespace

QMessageBox::StandardButton messageBox(const QString& text, const QString& caption, const QString& detail)
{
    NormalCursor cursor;
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, Main);
    // Keeps Qt from guessing at rich text: a folder name with markup characters in it is shown as
    // it is.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(detail);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
}

QMessageBox::StandardButton messageBox(const Failure& failure, const QString& detail)
{
    return messageBox(fromView(failure.text), fromView(failure.caption), detail);
}

void deliverResult(const char* buffer, Destination destination, std::int32_t length, ResultKind kind)
{
    if (buffer == nullptr)
        return;
    // With length 0, "abc" gives 3, so a file gets the text without its terminating zero.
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

std::uint64_t capacityOf(Destination destination)
{
    switch (destination) {
    case Destination::Window:
        return windowCapacity;
    case Destination::Clipboard:
        return clipboardCapacity;
    case Destination::File:
        break;
    }
    // The largest 64-bit value, so no result size compares as greater than a file's capacity.
    return std::numeric_limits<std::uint64_t>::max();
}

bool offerFileInstead(Destination destination, std::uint64_t resultSize)
{
    const Failure& offer = destination == Destination::Window ? msg::tooLargeForWindow : msg::tooLargeForClipboard;
    return messageBox(fromView(offer.text).arg(sizeText(resultSize), sizeText(capacityOf(destination))),
               fromView(offer.caption))
        == QMessageBox::Ok;
}

QString chooseSaveFile() { return Main->SaveFile->choose(); }

void reportWriteFailure(const fileio::Error& error, const QString& folder, std::uint64_t resultSize)
{
    if (fileio::outOfSpace(error.code)) {
        // Both values go in by a single arg() call, so a folder name that contains "%1" is not
        // itself substituted.
        messageBox(fromView(msg::noSpace.text).arg(sizeText(resultSize), QDir::toNativeSeparators(folder)),
            fromView(msg::noSpace.caption));
        return;
    }
    // The reason as a sentence.
    QString reason = QString::fromStdString(error.why());
    if (!reason.isEmpty()) {
        // For example, "read error" becomes "Read error."; an empty reason stays empty, as it has
        // no first character to raise.
        reason[0] = reason[0].toUpper();
        if (!reason.endsWith(u'.'))
            reason += u'.';
    }
    messageBox(msg::writeFailed, reason);
}

}  // namespace qv
