#include "forms/artwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QWidget>

namespace qv {

QIcon applicationIcon()
{
    QIcon icon;
    for (const char* size : {"32", "48", "128"})
        icon.addFile(QStringLiteral(":/icons/quietvault-%1.png").arg(QLatin1String(size)));
    return icon;
}

QIcon dialogIcon() { return QIcon(QStringLiteral(":/icons/dialog.png")); }

QIcon informationIcon() { return QIcon(QStringLiteral(":/icons/about.png")); }

void addCarriedFonts()
{
    // The portable folder carries the narrow face in fonts/ beside the program, for a machine that
    // has no copy of it, or no fonts at all: there it is the only face, and every text uses it.
    // An installed program has no such folder.
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    if (!folder.exists() || QFontDatabase::hasFamily(QStringLiteral("Liberation Sans Narrow")))
        return;
    for (const QString& name : folder.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
        QFontDatabase::addApplicationFont(folder.filePath(name));
}

QFont formFont(const QWidget* form, int pixels)
{
    // The forms were drawn in "MS Sans Serif", a narrow face: an envelope's 76-character body
    // line fits the 529-pixel text area in it. Where it is missing, a narrow sans-serif of the
    // same proportions stands in (Liberation Sans Narrow, from fonts-liberation), so the lines
    // do not wrap into fragments as they do in the desktop's wider sans-serif.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QString::fromLatin1(formFamily),
            {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                QStringLiteral("DejaVu Sans Condensed")});
        return true;
    }();
    (void)substituted;
    QFont font = form->font();
    font.setFamilies({QString::fromLatin1(formFamily)});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace qv
