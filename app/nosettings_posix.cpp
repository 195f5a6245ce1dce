#include "app/nosettings.h"

#include <QSettings>

namespace qv {

void keepNoSettings()
{
    // The user's settings live under a "folder" that can never exist, so nothing is read from it
    // and nothing written, not even as root.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace qv
