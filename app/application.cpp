/*
 * Puts two nets under the program's exceptions. What an event handler throws is caught in notify
 * and the loop goes on; what is thrown while the forms are built or shown is caught in runProgram,
 * which then returns.
 */
#include "app/application.h"

#include <exception>

#include <QMessageBox>

#include "forms/artwork.h"
#include "app/forms.h"
#include "app/nosettings.h"
#include "forms/Unit1.h"

// A base class's argument is evaluated before its constructor runs, hence the call here; it
// returns argc by reference because QApplication keeps that reference.
QuietApplication::QuietApplication(int& argc, char** argv) : QApplication(keepNoSettings(argc), argv)
{
    setApplicationName(QStringLiteral("quietVault"));
    qv::addCarriedFonts();
}

int& QuietApplication::keepNoSettings(int& argc)
{
    qv::keepNoSettings();
    return argc;
}

int runProgram()
{
    try {
        Forms forms;
        Main->show();
        QuietApplication::exec();
    } catch (const std::exception& error) {
        // Unwinding has destroyed forms by now, so Main is null and the box has no parent.
        showError(error);
    } catch (...) {
        showError(QCoreApplication::translate("main", "An unknown error occurred."));
    }
    return 0;
}

bool QuietApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showError(error);
    } catch (...) {
        showError(tr("An unknown error occurred."));
    }
    return false;
}

void showError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok, Main);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showError(const std::exception& error) { showError(QString::fromLocal8Bit(error.what())); }
