// The main window's open and save dialogs: Qt's own dialogs (the same on every desktop, and
// drivable by the tests), one instance each for the run, each offering the name chosen last time.
#pragma once

#include <QFileDialog>

class FileDialog : public QFileDialog {
    Q_OBJECT
public:
    FileDialog(QWidget* parent, QFileDialog::AcceptMode mode);

    // Runs the dialog modally, under `title` when one is given: the chosen file's full name, or an
    // empty string when cancelled.
    QString choose(const QString& title = {});

protected:
    // A typed name must lie in an existing folder; the file itself need not exist.
    void accept() override;

private:
    QString last_;
};
