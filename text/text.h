// The one place where Qt text and the format's bytes meet. Qt Core only: the forms, the commands
// and result delivery all sit above it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A size as every message and the progress dialog tell it: below 1 KiB in bytes ("512 bytes"),
// otherwise in the largest binary unit that keeps the figure under 1024, with two decimals in
// the user's locale ("1.39 GiB"). Rounded up, never down: a figure shown is never less than the
// size, so a size known only as an upper bound stays one.
QString sizeText(std::uint64_t bytes);

}  // namespace qv
