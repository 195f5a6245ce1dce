// Where the windows stand. A window manager's frame is known only once the window is up, so a
// window is placed with the frame last seen on any window, and placed once more as soon as its
// own frame is known: the same place at every showing, whatever the frame.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Centres the window on its screen by its frame.
void centreOnScreen(QWidget* window);
// Gives the window the outer size `outer`, frame included, with the frame's top-left corner at
// `position`.
void placeFramed(QWidget* window, QPoint position, QSize outer);
