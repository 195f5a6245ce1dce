// The program's own artwork, compiled in from forms/artwork.qrc.
#pragma once

#include <QFont>
#include <QIcon>

class QWidget;

namespace qv {

// The application icon at each size it was drawn for: the main window's, the taskbar's.
QIcon applicationIcon();
// The window icon the passphrase and settings dialogs share.
QIcon dialogIcon();
// The window icon the about box and the cipher note share.
QIcon informationIcon();

// Adds the fonts carried in fonts/ beside the program when the machine lacks the narrow stand-in
// for the forms' face. Called once, before any window is built.
void addCarriedFonts();

// The face the forms were drawn in.
inline constexpr char formFamily[] = "MS Sans Serif";
// The forms' face, or its narrow stand-in, at the pixel size the forms were drawn for (11), or
// larger for headings; otherwise the form's font.
QFont formFont(const QWidget* form, int pixels = 11);

}  // namespace qv
