// The application object: title, and the one place where an error that escapes an event handler
// is caught and shown.
#pragma once

#include <QApplication>

class QuietApplication : public QApplication {
    Q_OBJECT
public:
    QuietApplication(int& argc, char** argv);

    // Delivers the event; an exception that escapes its handler is shown in the standard error
    // box and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // Runs before QApplication's own constructor, so that nothing Qt builds finds the user's
    // settings files first.
    static int& keepNoSettings(int& argc);
};

// Start-up from the forms on: creates the six forms, shows the main window and runs the event
// loop. An error that escapes is shown in the standard error box. Returns the exit status, 0.
int runProgram();

// The standard error box: the message, the caption "quietVault", an error icon, one OK button.
void showError(const QString& message);
void showError(const std::exception& error);
