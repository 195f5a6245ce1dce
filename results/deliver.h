// Result delivery, and the program's own message box.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QMessageBox>
#include <QString>

#include "seal/settings.h"
#include "seal/messages.h"

namespace qv::fileio {
struct Error;
}

namespace qv {

// What a result is. An opened plaintext put on the clipboard is marked as a secret, so that
// clipboard histories do not keep it.
enum class ResultKind { Envelope, Plaintext };

// Puts a result where `destination` says: the window's text, the clipboard, or a file chosen in
// the save dialog. buffer may be null (nothing happens); length 0 means its string length. Only
// a file gets all `length` bytes; the window and the clipboard take the text up to the first zero.
void deliverResult(const char* buffer, Destination destination, std::int32_t length,
    ResultKind kind = ResultKind::Envelope);

// The largest result, in bytes, that a destination takes without the program stopping to lay it
// out or copy it: the window lays out about 10 bytes of memory and 0.14 s for each byte of text
// (50 MB froze it for 7 s at 505 MB), so it takes 4 MiB, well under a second; the clipboard only
// copies, twice (as UTF-16, then for the desktop), so it takes 16 MiB. A file takes anything.
inline constexpr std::uint64_t windowCapacity = 4 * 1024 * 1024;
inline constexpr std::uint64_t clipboardCapacity = 16 * 1024 * 1024;
std::uint64_t capacityOf(Destination destination);

// Asked before work whose result would pass what the destination takes: true when the user would
// rather save it to a file (the command then streams it there), false to end the command.
bool offerFileInstead(Destination destination, std::uint64_t resultSize);

// The save dialog alone, for a result that is then streamed to the chosen file: its name, or an
// empty string when cancelled.
QString chooseSaveFile();
// The message for a result that could not be written into folder: the lack of space named as
// such, anything else as the plain write failure with what went wrong beneath it (a drive that
// gives back other bytes than it was given is worth knowing about).
void reportWriteFailure(const fileio::Error& error, const QString& folder, std::uint64_t resultSize);

// The program's own message box: text, caption, OK and Cancel, no icon. Returns the button
// pressed (QMessageBox::Ok or QMessageBox::Cancel; closing it counts as Cancel).
QMessageBox::StandardButton messageBox(const QString& text, const QString& caption, const QString& detail = {});
QMessageBox::StandardButton messageBox(const Failure& failure, const QString& detail = {});

}  // namespace qv
