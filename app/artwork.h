// The program's own artwork, compiled in from app/artwork.qrc.
#pragma once

#include <QIcon>

namespace qv {

// The application icon at each size it was drawn for: the main window's, the taskbar's.
QIcon applicationIcon();

}  // namespace qv
