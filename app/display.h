// Whether the desktop can be reached at all. Qt's xcb and wayland platforms end the process
// with abort() inside QApplication's constructor when they cannot connect, so the program asks
// first and says so itself.
#pragma once

#include <optional>
#include <string>

namespace qv {

// Why no display can be opened for the platform Qt is about to load, or nothing when one can
// (or the platform needs none, as offscreen). Reads QT_QPA_PLATFORM, XDG_SESSION_TYPE, DISPLAY,
// WAYLAND_DISPLAY and XDG_RUNTIME_DIR, as Qt does.
std::optional<std::string> missingDisplay();

}  // namespace qv
