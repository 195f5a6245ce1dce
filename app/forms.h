// Start-up: creating the six forms in order, and setting their globals (forms/globals.h).
#pragma once

#include <memory>

#include "forms/globals.h"

// Creates the six forms in order and sets their globals, and sends the core's failure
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
