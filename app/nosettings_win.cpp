#include "app/nosettings.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <QSettings>

namespace qv {

void keepNoSettings()
{
    // Qt's native settings on Windows are the registry, under HKEY_CURRENT_USER, and cannot be
    // moved elsewhere. For this process HKEY_CURRENT_USER becomes a handle that may only read:
    // a key Qt tries to create there is refused, so nothing is written (Qt does not complain),
    // and whatever can be read is still read. The user's registry itself is left as it is.
    HKEY readOnly = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &readOnly) == ERROR_SUCCESS) {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, readOnly);
        ::RegCloseKey(readOnly);  // the override holds its own reference
    }
    // INI files, asked for by name, would go to a folder that cannot be made (NUL is a device).
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("NUL"));
}

}  // namespace qv
