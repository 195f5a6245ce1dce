/*
 * Loads icons from the compiled-in resources and derives a form's font with its size in pixels.
 */
#include "app/artwork.h"

#include <QWidget>

namespace qv {

QIcon applicationIcon()
{
    QIcon icon;
    // "48" gives :/icons/quietvault-48.png; one icon holds all three sizes.
    for (const char* size : {"32", "48", "128"})
        icon.addFile(QStringLiteral(":/icons/quietvault-%1.png").arg(QLatin1String(size)));
    return icon;
}

QIcon dialogIcon() { return QIcon(QStringLiteral(":/icons/dialog.png")); }

QIcon informationIcon() { return QIcon(QStringLiteral(":/icons/about.png")); }

QFont formFont(const QWidget* form, int pixels)
{
    QFont font = form->font();
    font.setPixelSize(pixels);
    return font;
}

}  // namespace qv
