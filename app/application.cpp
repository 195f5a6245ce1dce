#include "app/application.h"

#include <exception>

#include <QMessageBox>

#include "app/forms.h"
#include "app/Unit1.h"

QuietApplication::QuietApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("quietVault"));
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
