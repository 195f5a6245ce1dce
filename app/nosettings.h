// This program keeps nothing between runs, but Qt's own file dialogs keep their history, last
// folder and view in the user's settings (a QtProject.conf file on POSIX, the registry on
// Windows) and read them back in the next run. Called before the application object is built,
// this turns that off: nothing is read from the user's settings and nothing written. One
// interface, implemented in nosettings_posix.cpp and nosettings_win.cpp.
#pragma once

namespace qv {

void keepNoSettings();

}  // namespace qv
