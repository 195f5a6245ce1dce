// A whole run leaves nothing in the user's home: both file dialogs used, then the program closed.
#include <cstdlib>
#include <cstdio>
#include <memory>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include "forms/Unit1.h"
#include "app/application.h"
#include "app/forms.h"
#include "forms/memo.h"
#include "dialogs.h"
#include "files.h"
#include "seal/settings.h"

namespace {

QString home;

// Every file and folder under the home folder, hidden ones included.
QStringList leftIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found += it.next();
    return found;
}

}  // namespace

class HomeTest : public QObject {
    Q_OBJECT

    DialogScript script;

private slots:
    void aRunWithBothFileDialogsLeavesTheHomeEmpty()
    {
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString input = files.filePath(QStringLiteral("in.txt"));
        QVERIFY(writeFile(input, "some bytes"));
        {
            Forms forms;
            Main->show();
            QVERIFY(QTest::qWaitForWindowExposed(Main));
            qv::Settings.encryptionDestination = qv::Destination::File;
            // File, Encrypt File: the open dialog, then the save dialog for the envelope.
            script.chooseFile(input).passphrase(QStringLiteral("a passphrase")).chooseFile(files.filePath(QStringLiteral("out.env")));
            trigger("EncFile");
            QCOMPARE(script.trail().size(), 3);
            QVERIFY(QFile::exists(files.filePath(QStringLiteral("out.env"))));
            // The dialogs go with the main window, as when its close box ends the program.
        }
        QCOMPARE(leftIn(home), QStringList());
    }
};

int main(int argc, char** argv)
{
    // Every per-user folder Qt and the libraries below it use, as a new user's: under HOME.
    QTemporaryDir emptyHome;
    if (!emptyHome.isValid())
        return 1;
    home = emptyHome.path();
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        unsetenv(name);
    int status = 0;
    {
        QuietApplication app(argc, argv);
        HomeTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    // Also nothing once the application object is gone.
    const QStringList left = leftIn(home);
    for (const QString& path : left)
        std::fprintf(stderr, "left in the home folder: %s\n", qPrintable(path));
    return status != 0 || !left.isEmpty() ? 1 : 0;
}

#include "home_test.moc"
