// The desktop program's Encrypt File or Decrypt File, result to a file, driven through the real
// command on the offscreen platform, every dialog answered as soon as it is up. For `make bench`
// (bench/gui): prints the seconds from the menu item to the saved result, with nothing of the
// program's start-up in them.
//
//   gui_files seal|open INPUT OUTPUT      passphrase "bench passphrase"; OUTPUT must not exist
#include <chrono>
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include "forms/Unit1.h"
#include "app/application.h"
#include "forms/filedialog.h"
#include "app/forms.h"
#include "commands/code.h"
#include "seal/settings.h"

namespace {

// Answers each modal dialog once its own event loop runs: the open dialog with INPUT, the
// passphrase dialog with the passphrase, the save dialog with OUTPUT. A message box means the
// command failed: it is printed and the run fails.
class Answerer : public QObject {
public:
    Answerer(QString input, QString output) : input_(std::move(input)), output_(std::move(output)) {}
    bool failed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal() && qobject_cast<QProgressDialog*>(w) == nullptr) {
                QPointer<QWidget> dialog(w);
                QTimer::singleShot(0, this, [this, dialog] { answer(dialog); });
            }
        }
        return false;
    }

private:
    void answer(QWidget* dialog)
    {
        if (dialog == nullptr || !dialog->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            std::fprintf(stderr, "gui_files: %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            failed = true;
            box->done(QMessageBox::Cancel);
        } else if (dialog == enterCode) {
            enterCode->Edit1->setText(QStringLiteral("bench passphrase"));
            static_cast<QDialog*>(dialog)->accept();
        } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            files->selectFile(dialog == Main->FileOpen ? input_ : output_);
            static_cast<QDialog*>(files)->accept();  // through the override that checks the folder
        }
    }

    QString input_;
    QString output_;
};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 4 || (std::strcmp(argv[1], "seal") != 0 && std::strcmp(argv[1], "open") != 0)) {
        std::fprintf(stderr, "usage: gui_files seal|open INPUT OUTPUT\n");
        return 2;
    }
    const bool sealing = std::strcmp(argv[1], "seal") == 0;
    QuietApplication app(argc, argv);
    Forms forms;
    Main->show();
    qv::Settings.encryptionDestination = qv::Destination::File;
    qv::Settings.decryptionDestination = qv::Destination::File;
    // The result waits beside where it goes, as it does when the save dialog was used there before.
    Main->SaveFile->setDirectory(QFileInfo(QString::fromLocal8Bit(argv[3])).absolutePath());
    Answerer answerer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    app.installEventFilter(&answerer);

    const auto start = std::chrono::steady_clock::now();
    Main->findChild<QAction*>(QString::fromLatin1(sealing ? "EncFile" : "DecFile"))->trigger();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (answerer.failed)
        return 1;
    std::printf("%.6f\n", elapsed.count());
    return 0;
}
