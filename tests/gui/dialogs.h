// Answers the modal dialogs that a command opens, in order, from inside their event loops, and
// records what each showed. Each step only looks and closes; the test asserts after the command.
#pragma once

#include <deque>
#include <functional>

#include <QClipboard>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

#include "seal/messages.h"

struct Seen {
    QString title;
    QString text;  // a message box's text
    QString detail;  // and its informative text beneath
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* dialog = nullptr;
};

class DialogScript : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void(QWidget*)>;

    DialogScript();
    ~DialogScript() override;

    // The next dialog that comes up gets this step.
    DialogScript& then(Step step);

    // Steps for the passphrase dialog: type (replacing what is selected) and press Enter; press
    // Enter on what is there; leave with Escape, the Cancel button or the close box.
    DialogScript& passphrase(const QString& typed);
    DialogScript& enter();
    // `typed` is typed first, replacing what is selected.
    DialogScript& cancelPassphrase(const QString& how, const QString& typed = {});
    // Any message box: press this button.
    DialogScript& answer(QMessageBox::StandardButton button = QMessageBox::Ok);
    // The open or save dialog: type this name and press Enter, or cancel.
    DialogScript& chooseFile(const QString& path);
    DialogScript& cancelFile();
    // Any dialog: close it as the title bar's close box does.
    DialogScript& closeWindow();

    // The progress dialog is no step: whether it comes up depends on the machine's speed. When it
    // does, this runs (a test that presses Cancel sets it), and the count goes up.
    std::function<void(QProgressDialog*)> onProgress;
    int progressShown = 0;

    // Everything the dialogs showed, one entry per dialog; steps not yet used.
    QList<Seen> seen;
    bool done() const { return steps_.empty(); }
    void reset();

    // "title|text" for each dialog seen, message boxes with their text, others with the title only.
    QStringList trail() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(QPointer<QWidget> dialog);
    std::deque<Step> steps_;
};

Seen record(QWidget* dialog);
// The main window as a user reaches it: its text, its buttons and menu items by name.
QString memo();  // the text as the window holds it, line breaks as \n
void click(const char* button);
void trigger(const char* action);
QClipboard* clipboard();
// Shortcuts go to the focus window, which the offscreen platform leaves on a dialog after it
// hides: gives it back to the main window, as a desktop would.
void activateMain();
// Every test starts from a program as it was started: initial settings, the window's text, the
// passphrase and the clipboard empty, the main window active, no dialog expected.
void resetProgram(DialogScript& script);

// Types text key by key, characters outside ASCII included.
void typeText(QWidget* widget, const QString& text);
// "caption|text" of a failure, as DialogScript::trail() writes a message box.
QString boxOf(const qv::Failure& failure);
inline const QString passphraseDialog = QStringLiteral("Enter Encryption Code");
inline const QString errorCaption = QStringLiteral("quietVault");

// The GUI tests run in the program's own application object, with the six forms created as at
// start-up and the main window shown.
#define QV_GUI_TEST_MAIN(TestClass)                                                                                    \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QuietApplication app(argc, argv);                                                                              \
        Forms forms;                                                                                                   \
        Main->show();                                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
