// The three settings of a run: where sealed and opened results go, and whether a result put on
// the clipboard asks first. In memory only; every run starts from these values.
#pragma once

#include <cstdint>

namespace qv {

// The stored value is the position of the item in the settings dialog's radio groups.
enum class Destination : std::int32_t { Window = 0, Clipboard = 1, File = 2 };

struct SettingsRecord {
    Destination encryptionDestination = Destination::Window;
    Destination decryptionDestination = Destination::Window;
    std::int32_t acknowledgeClipboard = 0;
};

// Written only by the settings dialog's OK button; read directly where a value is needed.
inline SettingsRecord Settings;

}  // namespace qv
