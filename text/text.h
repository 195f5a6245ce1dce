// The one place where Qt text and the format's bytes meet. Qt Core only: the forms, the commands
// and result delivery all sit above it.
#pragma once

#include <cstddef>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "seal/buffer.h"

namespace qv {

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
// A file name as the file unit takes it on every platform: UTF-8 (on Windows it goes on to the
// wide API, so no name is lost to an 8-bit code page).
QByteArray fileNameBytes(const QString& name);

}  // namespace qv
