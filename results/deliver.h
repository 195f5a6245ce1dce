// Result delivery, and the little glue between Qt and the byte strings the format works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <QByteArray>
#include <QMessageBox>
#include <QString>

#include "results/settings.h"
#include "seal/buffer.h"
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

// The program's own message box: text, caption, OK and Cancel, no icon. Returns the button
// pressed (QMessageBox::Ok or QMessageBox::Cancel; closing it counts as Cancel).
QMessageBox::StandardButton messageBox(const QString& text, const QString& caption);
QMessageBox::StandardButton messageBox(const Failure& failure);

// Text as the format's bytes: UTF-8.
QByteArray bytesFromText(const QString& text);
// The same bytes, zero-terminated, in a buffer of the caller's own; no other copy is left behind.
Buffer zeroTerminatedBytes(const QString& text);
// Overwrites a text that this code holds alone. A text still shared (with a widget, with the
// clipboard) is left as it is: writing to it would only copy it first.
void wipeText(QString& text);
// Bytes as text: UTF-8 when they are valid UTF-8, otherwise Windows-1252 (an envelope made on a
// machine with an 8-bit code page), so nothing is ever shown as a replacement character.
QString textFromBytes(const char* bytes, std::size_t size);
QString textFromBytes(std::string_view bytes);

}  // namespace qv
