// The busy cursor and the ordinary one over it.
#pragma once

#include <QApplication>

// While it lives, a window shown over a busy command (a message box, the save dialog, the progress
// dialog) gets the ordinary cursor; the busy one comes back after. Nothing happens when no busy
// cursor is up.
class NormalCursor {
public:
    NormalCursor() : pushed_(QApplication::overrideCursor() != nullptr)
    {
        if (pushed_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor()
    {
        if (pushed_)
            QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool pushed_;
};
