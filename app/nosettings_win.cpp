#include "app/nosettings.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>

#include <QSettings>

namespace qv {

namespace {

// Qt's file dialogs write their history under this key when they close; nothing else of Qt's
// writes to the registry.
constexpr const wchar_t* qtKeys[] = {
    L"Software\\QtProject",
    L"Software\\QtProject\\OrganizationDefaults",
    L"Software\\QtProject\\OrganizationDefaults\\FileDialog",
};
const wchar_t* ours = nullptr;  // the outermost of them that did not exist at start

bool exists(const wchar_t* key)
{
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

void removeOurs() noexcept
{
    if (ours != nullptr && ::RegDeleteTreeW(HKEY_CURRENT_USER, ours) == ERROR_SUCCESS)
        ::RegDeleteKeyW(HKEY_CURRENT_USER, ours);  // RegDeleteTree empties the key; this removes it
}

}  // namespace

void keepNoSettings()
{
    // Qt's native settings on Windows are the registry, and cannot be moved elsewhere; the file
    // dialogs write them only as they are destroyed, when the program ends. So whatever of their
    // key was not there at start is removed again once the forms are gone (after main returns);
    // a key that another Qt program made before is left to it.
    for (const wchar_t* key : qtKeys) {
        if (!exists(key)) {
            ours = key;
            std::atexit(removeOurs);
            break;
        }
    }
    // INI files, asked for by name, would go to a folder that cannot be made (NUL is a device).
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("NUL"));
}

}  // namespace qv
