// Result delivery, and the program's own message box.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QMessageBox>
#include <QString>

#include "results/settings.h"
#include "seal/messages.h"

namespace qv {

// What a result is. An opened plaintext put on the clipboard is marked as a secret, so that
// clipboard histories do not keep it.
enum class ResultKind { Envelope, Plaintext };

// Puts a result where `destination` says: the window's text, the clipboard, or a file chosen in
// the save dialog. buffer may be null (nothing happens); length 0 means its string length. Only
// a file gets all `length` bytes; the window and the clipboard take the text up to the first zero.
void deliverResult(const char* buffer, Destination destination, std::int32_t length,
    ResultKind kind = ResultKind::Envelope);

namespace fileio {
class Temporary;
}

// A result too large to hold, waiting whole in an unnamed temporary file: the save dialog, then
// the temporary replaces the chosen file. Cancelling the dialog leaves every file as it was.
void deliverResultFile(fileio::Temporary& result);

// The program's own message box: text, caption, OK and Cancel, no icon. Returns the button
// pressed (QMessageBox::Ok or QMessageBox::Cancel; closing it counts as Cancel).
QMessageBox::StandardButton messageBox(const QString& text, const QString& caption);
QMessageBox::StandardButton messageBox(const Failure& failure);

}  // namespace qv
