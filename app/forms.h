// The six forms of the desktop program: one instance each for the whole run, created at start-up
// in this order and reached through these globals.
#pragma once

#include <memory>

class TMain;
class Tabout;
class TaboutBlowfish;
class TenterCode;
class ThelpUse;
class TquietSettings;

extern TMain* Main;
extern Tabout* about;
extern TaboutBlowfish* aboutBlowfish;
extern TenterCode* enterCode;
extern ThelpUse* helpUse;
extern TquietSettings* quietSettings;

// Start-up: creates the six forms in order and sets their globals, and sends the core's failure
// reports to the program's message box. The dialogs belong to the main window, which this owns;
// all go when it goes, and the globals are cleared, also when a form cannot be built.
class Forms {
public:
    Forms();
    ~Forms();
    Forms(const Forms&) = delete;
    Forms& operator=(const Forms&) = delete;

private:
    // Clears the globals, then destroys the forms.
    void release() noexcept;

    std::unique_ptr<TMain> main_;
};
