// Encrypt File and Decrypt File with their results going to a file: streamed through the core on a
// worker thread, with progress and Cancel, and saved wherever a plain write would save; and the
// busy cursor over the whole of a command. Driven through the real forms.
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include "forms/Unit1.h"
#include "app/application.h"
#include "forms/filedialog.h"
#include "app/forms.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "commands/run.h"
#include "dialogs.h"
#include "files.h"
#include "results/deliver.h"
#include "forms/progress.h"
#include "seal/settings.h"
#include "seal/seal.h"

namespace {

constexpr char key[] = "correct horse";
constexpr qint64 megabyte = 1000 * 1000;

// Bytes that look random, made quickly and the same every time, written a megabyte at a time.
bool writeNoise(const QString& path, qint64 size, unsigned seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 gen(seed);
    QByteArray chunk(megabyte, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
            const std::uint64_t v = gen();
            std::memcpy(chunk.data() + i, &v, 8);
        }
        const qint64 n = std::min<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// Holds the worker thread until the test has done its part on the GUI's side (30 s at most).
void holdUntil(const std::atomic<bool>& done)
{
    for (int waited = 0; !done.load() && waited < 30000; ++waited)
        QThread::msleep(1);
}

bool sameFiles(const QString& a, const QString& b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

// quietvault-cli, the same core behind a command line, with the passphrase from a file.
int cli(const QStringList& args)
{
    return QProcess::execute(QStringLiteral(QV_CLI), args);
}

long peakResidentKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System); }

// A filesystem of 64 KiB, full after a few writes: root mounts a tmpfs for as long as it lives.
class SmallDisk {
public:
    explicit SmallDisk(const QString& dir) : path_(QFile::encodeName(dir))
    {
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

}  // namespace

class FileCommandsTest : public QObject {
    Q_OBJECT

    DialogScript script;
    QTemporaryDir dir;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Streams to files in both directions.
    static void resultsToFiles()
    {
        qv::Settings.encryptionDestination = qv::Destination::File;
        qv::Settings.decryptionDestination = qv::Destination::File;
    }

private slots:
    void init()
    {
        resetProgram(script);
        qv::progressDelayMs = 500;
    }

    void cleanup() { QVERIFY2(script.done(), "a dialog that the test expected never came up"); }

    // First, while the process's peak memory is still its start-up's: 100 MB out and back in
    // constant memory, to the byte, and the same bytes quietvault-cli writes and opens.
    void hundredMegabytesRoundTripExactly()
    {
        resultsToFiles();
        const QString original = path("big.bin");
        const QString envelope = path("big.bin.txt");
        const QString restored = path("big.restored");
        QVERIFY(writeNoise(original, 100 * megabyte, 1));
        Main->SaveFile->setDirectory(dir.path());
        const long before = peakResidentKiB();

        script.chooseFile(original).passphrase(QString::fromLatin1(key)).chooseFile(envelope);
        trigger("EncFile");
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(script.seen[2].dialog, static_cast<QWidget*>(Main->SaveFile));
        script.chooseFile(envelope).enter().chooseFile(restored);
        trigger("DecFile");
        QCOMPARE(script.seen.size(), 6);
        QVERIFY2(sameFiles(original, restored), "Decrypt File gave back other bytes");

        // Streaming holds a few chunks, never the file: the whole in memory would take 340 MB.
        const long grownMiB = (peakResidentKiB() - before) / 1024;
        QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(grownMiB)));

        // The envelope is quietvault-cli's, with the desktop program's zero byte after it.
        const QString pass = path("pass");
        QVERIFY(writeFile(pass, QByteArray(key) + '\n'));
        const QString cliEnvelope = path("cli.txt");
        const QString cliOpened = path("cli.opened");
        QCOMPARE(cli({QStringLiteral("seal"), QStringLiteral("--passphrase-file"), pass, QStringLiteral("-o"), cliEnvelope, original}), 0);
        QFile appended(cliEnvelope);
        QVERIFY(appended.open(QIODevice::Append) && appended.write("\0", 1) == 1);
        appended.close();
        QVERIFY2(sameFiles(envelope, cliEnvelope), "the envelope differs from quietvault-cli's");
        QCOMPARE(cli({QStringLiteral("open"), QStringLiteral("--passphrase-file"), pass, QStringLiteral("-o"), cliOpened, envelope}), 0);
        QVERIFY2(sameFiles(original, cliOpened), "quietvault-cli opened other bytes");
        for (const QString& f : {original, envelope, restored, cliEnvelope, cliOpened})
            QFile::remove(f);
    }

    // Something happens half way through the work: the user presses Cancel on the progress
    // dialog, or the file being read loses its end. Either way nothing is written, the file that
    // was to be replaced keeps its bytes, and no temporary is left behind.
    void interruptedHalfWay_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("what");
        for (const char* command : {"EncFile", "DecFile"}) {
            QTest::addRow("%s, Cancel", command) << QString::fromLatin1(command) << "cancel";
            QTest::addRow("%s, the file shrinks", command) << QString::fromLatin1(command) << "shrink";
        }
    }

    void interruptedHalfWay()
    {
        QFETCH(QString, command);
        QFETCH(QString, what);
        resultsToFiles();
        QTemporaryDir local;
        const QString input = local.filePath(QStringLiteral("input"));
        const QString target = local.filePath(QStringLiteral("target"));
        QVERIFY(writeNoise(input, 60 * megabyte, 2));
        if (command == u"DecFile") {
            // An envelope to open: sealed by the same command, its result to a file.
            const QString plain = local.filePath(QStringLiteral("plain"));
            QVERIFY(QFile::rename(input, plain));
            script.chooseFile(plain).passphrase(QString::fromLatin1(key)).chooseFile(input);
            trigger("EncFile");
            QVERIFY(QFile::remove(plain));
            script.reset();
        }
        const QByteArray old("the old content");
        QVERIFY(writeFile(target, old));
        Main->SaveFile->setDirectory(local.path());
        const QStringList before = filesIn(local.path());

        // A tenth of the way through the pass that makes the result (Decrypt File has first read
        // the file once to find the envelope in it), the worker itself cuts the file, or waits
        // there until the user has pressed Cancel: however fast the work runs, it cannot have read
        // the rest before.
        const auto size = static_cast<std::uint64_t>(QFileInfo(input).size());
        const std::uint64_t firstPass = command == u"DecFile" ? size : 0;
        std::atomic<std::uint64_t> interruptedAt{0};
        std::atomic<bool> cancelled{false};
        qv::commands::testing::watchChosenFileReads([&, input](std::uint64_t readSoFar) {
            std::uint64_t none = 0;
            if (readSoFar < firstPass + size / 10 || !interruptedAt.compare_exchange_strong(none, readSoFar))
                return;
            if (what == u"shrink") {
                QFile(input).resize(1000);
                return;
            }
            holdUntil(cancelled);
        });
        qv::progressDelayMs = 0;
        script.onProgress = [&](QProgressDialog* dialog) {
            if (what != u"cancel")
                return;
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&, dialog, poll] {
                if (interruptedAt.load() == 0)
                    return;
                poll->stop();
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                cancelled.store(true);
            });
            poll->start(10);
        };
        script.chooseFile(input).passphrase(QString::fromLatin1(key));
        if (what == u"shrink")
            script.answer();
        trigger(command.toLatin1().constData());
        qv::commands::testing::watchChosenFileReads(nullptr);

        QVERIFY2(interruptedAt.load() > firstPass, "the work ended before it was interrupted");
        const auto doneWhenInterrupted = static_cast<int>((interruptedAt.load() - firstPass) * 1000 / size);
        QVERIFY2(doneWhenInterrupted >= 100 && doneWhenInterrupted < 1000,
            qPrintable(QStringLiteral("interrupted at %1 of 1000").arg(doneWhenInterrupted)));
        QStringList expected{script.seen.value(0).title, passphraseDialog};
        if (what == u"shrink")
            expected += boxOf(qv::msg::readFailed);
        QCOMPARE(script.trail(), expected);  // no save dialog
        QCOMPARE(readFile(target), old);
        QCOMPARE(filesIn(local.path()), before);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A full disk where the user saves. The save dialog may open on that full disk (the result
    // then waits in the system's temporary folder: the work never fails for a folder the user has
    // not chosen), or elsewhere; either way the lack of space is told after the choice, naming the
    // folder, the old file keeps its bytes, and no temporary is left.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("dialogOnTheFullDisk");
        for (const char* command : {"EncFile", "DecFile"}) {
            QTest::addRow("%s, the save dialog's folder full", command) << QString::fromLatin1(command) << true;
            QTest::addRow("%s, saved onto a full disk", command) << QString::fromLatin1(command) << false;
        }
    }

    void fullDisk()
    {
        QFETCH(QString, command);
        QFETCH(bool, dialogOnTheFullDisk);
        resultsToFiles();
        const QString input = path("input.bin");
        QVERIFY(writeNoise(input, 300 * 1000, 3));
        if (command == u"DecFile") {
            const QString plain = path("plain.bin");
            QFile::remove(plain);
            QVERIFY(QFile::rename(input, plain));
            script.chooseFile(plain).passphrase(QString::fromLatin1(key)).chooseFile(input);
            trigger("EncFile");
            script.reset();
        }
        QTemporaryDir small;
        const SmallDisk disk(small.path());
        const QString target = small.filePath(QStringLiteral("old.txt"));
        const QByteArray old(1000, 'o');
        QVERIFY(writeFile(target, old));
        Main->SaveFile->setDirectory(dialogOnTheFullDisk ? small.path() : dir.path());

        script.chooseFile(input).passphrase(QString::fromLatin1(key));
        script.chooseFile(target).answer(QMessageBox::Yes);  // the save dialog asks before replacing
        script.answer();
        {
            // Without root's tmpfs, a file size limit fails writes past 64 KiB the same way, the
            // temporary's included: only a real full disk tells the one folder from the other.
            std::optional<FileSizeLimit> limit;
            if (!disk.mounted()) {
                if (dialogOnTheFullDisk)
                    QSKIP("needs root to mount a small tmpfs");
                limit.emplace(64 * 1024);
            }
            trigger(command.toLatin1().constData());
        }
        QCOMPARE(script.trail().size(), 5);
        if (disk.mounted()) {
            QCOMPARE(script.seen.last().title, QStringLiteral("Error Writing File"));
            QVERIFY2(script.seen.last().text.contains(small.path()) && script.seen.last().text.startsWith(u"There is not enough free space"),
                qPrintable(script.seen.last().text));
        } else {
            QCOMPARE(script.trail().last(), boxOf(qv::msg::writeFailed));
        }
        QCOMPARE(readFile(target), old);
        QCOMPARE(filesIn(small.path()), QStringList{QStringLiteral("old.txt")});
    }

    // Neither the save dialog's folder nor the system's temporary folder has room for the result:
    // the save dialog comes before the work, and the result is streamed to the file chosen.
    void noRoomForATemporary()
    {
        qv::Settings.encryptionDestination = qv::Destination::File;
        const QString input = path("room.bin");
        QVERIFY(writeNoise(input, 300 * 1000, 4));
        QTemporaryDir small;
        QTemporaryDir smallTemp;
        const SmallDisk disk(small.path());
        const SmallDisk tempDisk(smallTemp.path());
        if (!disk.mounted() || !tempDisk.mounted())
            QSKIP("needs root to mount a small tmpfs");
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(smallTemp.path()));
        Main->SaveFile->setDirectory(small.path());
        const QString saved = path("room.bin.txt");
        script.chooseFile(input).passphrase(QString::fromLatin1(key)).chooseFile(saved);
        trigger("EncFile");
        qputenv("TMPDIR", oldTemp);
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(script.seen[2].dialog, static_cast<QWidget*>(Main->SaveFile));
        QVERIFY(readFile(saved).endsWith(QByteArray("Goodbye! SeeYouLater\0", 21)));
        QCOMPARE(filesIn(small.path()), QStringList{});
        QCOMPARE(filesIn(smallTemp.path()), QStringList{});
    }

    // Saves that work wherever opening the file for writing would: a writable file in a folder
    // the user cannot write, and a file with a second name, which then sees the result too. Both
    // for a result held in memory (Encrypt, to a file) and for a streamed one (Encrypt File).
    void savesWhereAPlainWriteWould_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target");
        for (const char* command : {"encrypt", "EncFile"}) {
            QTest::addRow("%s, writable file, unwritable folder", command) << QString::fromLatin1(command) << "folder";
            QTest::addRow("%s, hard link", command) << QString::fromLatin1(command) << "link";
        }
    }

    void savesWhereAPlainWriteWould()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        qv::Settings.encryptionDestination = qv::Destination::File;
        QTemporaryDir local;
        const QString saved = local.filePath(QStringLiteral("saved.txt"));
        const QString other = local.filePath(QStringLiteral("other name.txt"));
        const QString input = local.filePath(QStringLiteral("input.txt"));
        const QByteArray text("a secret worth keeping\n");
        QVERIFY(writeFile(input, text));
        QVERIFY(::chmod(QFile::encodeName(input).constData(), 0644) == 0);
        QVERIFY(writeFile(saved, QByteArray(5000, 'o')));
        if (target == u"link") {
            // Everyone may write the folder and the file: only the second name stands in the way.
            QVERIFY(::link(QFile::encodeName(saved).constData(), QFile::encodeName(other).constData()) == 0);
            QVERIFY(::chmod(QFile::encodeName(local.path()).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(saved).constData(), 0666) == 0);
        } else {
            QVERIFY(denyAccess(local.path(), saved, 0666));
        }
        Main->SaveFile->setDirectory(local.path());
        if (command == u"encrypt")
            Main->Memo->setPlainText(QString::fromLatin1(text));
        else
            script.chooseFile(input);
        script.passphrase(QString::fromLatin1(key)).chooseFile(saved).answer(QMessageBox::Yes);
        {
            const Unprivileged unprivileged;
            if (command == u"encrypt")
                click("encrypt");
            else
                trigger("EncFile");
        }
        QVERIFY(allowAccess(local.path(), saved));
        // Sealing is deterministic: opening the file proves it holds the whole envelope.
        QByteArray envelope = readFile(saved);
        QVERIFY2(envelope.endsWith(QByteArray("Goodbye! SeeYouLater\0", 21)), envelope.right(40).constData());
        QCOMPARE(script.seen.size(), command == u"encrypt" ? 3 : 4);  // no error box after the save
        if (target == u"link")
            QCOMPARE(readFile(other), envelope);
        std::int32_t length = 0;
        qv::Settings.decryptionDestination = qv::Destination::File;
        const qv::Buffer opened = qv::openMessage(envelope.data(), key, &length);
        QCOMPARE(QByteArray(opened.chars(), length), command == u"encrypt" ? text + '\0' : text);
    }

    // A reply's quote marks are taken off the streamed envelope as they are for one held whole.
    void quotedEnvelopeOpensToAFile()
    {
        qv::Settings.decryptionDestination = qv::Destination::File;
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i)
            bytes.append(static_cast<char>((i * 131) % 256));
        QByteArray copy = bytes;
        std::int32_t length = 0;
        const qv::Buffer envelope = qv::sealMessage(copy.data(), key, &length, static_cast<std::int32_t>(bytes.size()));
        QByteArray quoted = "> " + QByteArray(envelope.chars()).replace("\r\n", "\r\n> ");
        const QString mail = path("reply.txt");
        const QString restored = path("reply.restored");
        QVERIFY(writeFile(mail, "Bob wrote:\r\n" + quoted + "\r\n"));
        script.chooseFile(mail).passphrase(QString::fromLatin1(key)).chooseFile(restored);
        trigger("DecFile");
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(readFile(restored), bytes);
    }

    // A result larger than the window takes is never built: before the work, the user is offered
    // to save it to a file, and it is then streamed there. Encrypt File of 120 MB with the window as
    // its destination, then Decrypt File of its envelope, likewise; memory stays small throughout
    // (the file in memory, sealed, would take 280 MB, and the window many times that).
    void tooLargeForTheWindowIsOfferedAFile()
    {
        const QString original = path("large.bin");
        const QString envelope = path("large.bin.txt");
        const QString restored = path("large.restored");
        QVERIFY(writeNoise(original, 120 * megabyte, 5));
        Main->SaveFile->setDirectory(dir.path());
        const QString offerCaption = QString::fromUtf8(qv::msg::tooLargeForWindow.caption.data(),
            static_cast<qsizetype>(qv::msg::tooLargeForWindow.caption.size()));
        const long before = peakResidentKiB();

        script.chooseFile(original).passphrase(QString::fromLatin1(key)).answer(QMessageBox::Ok).chooseFile(envelope);
        trigger("EncFile");
        QCOMPARE(script.seen.size(), 4);
        QCOMPARE(script.seen[2].title, offerCaption);
        QVERIFY2(script.seen[2].text.contains(u"more than the window can show"), qPrintable(script.seen[2].text));
        QCOMPARE(script.seen[3].dialog, static_cast<QWidget*>(Main->SaveFile));
        QCOMPARE(memo(), QString());

        // Declined, nothing is made; accepted, the plaintext goes to a file.
        script.reset();
        script.chooseFile(envelope).enter().answer(QMessageBox::Cancel);
        trigger("DecFile");
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(script.seen[2].title, offerCaption);
        script.reset();
        script.chooseFile(envelope).enter().answer(QMessageBox::Ok).chooseFile(restored);
        trigger("DecFile");
        QCOMPARE(script.seen.size(), 4);
        QCOMPARE(script.seen[3].dialog, static_cast<QWidget*>(Main->SaveFile));
        QVERIFY2(sameFiles(original, restored), "Decrypt File gave back other bytes");
        QCOMPARE(memo(), QString());

        const long grownMiB = (peakResidentKiB() - before) / 1024;
        QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(grownMiB)));
        for (const QString& f : {original, envelope, restored})
            QFile::remove(f);
    }

    // A file larger than the window takes may hold a small envelope, as a long mail does: only the
    // envelope is read, and it opens into the window as from a short file, quote marks and all.
    void smallEnvelopeInALargeFileOpensIntoTheWindow()
    {
        const QByteArray message("a short message\r\nin two lines");
        QByteArray copy = message;
        std::int32_t length = 0;
        const qv::Buffer sealed = qv::sealMessage(copy.data(), key, &length);
        const QByteArray quoted = "> " + QByteArray(sealed.chars()).replace("\r\n", "\r\n> ");
        const QString mail = path("long-mail.txt");
        QVERIFY(writeFile(mail, QByteArray(6 * 1024 * 1024, 'x') + "\r\nBob wrote:\r\n" + quoted + "\r\n-- \r\nBob\r\n"));
        script.chooseFile(mail).passphrase(QString::fromLatin1(key));
        trigger("DecFile");
        QCOMPARE(script.trail(), (QStringList{script.seen.value(0).title, passphraseDialog}));
        QCOMPARE(memo(), QStringLiteral("a short message\nin two lines"));
        QFile::remove(mail);
    }

    // The main window's close box while a file streams: the work stops, nothing is saved, no
    // temporary is left, and the window closes.
    void closeBoxWhileStreaming()
    {
        resultsToFiles();
        QTemporaryDir local;
        const QString input = local.filePath(QStringLiteral("input"));
        QVERIFY(writeNoise(input, 60 * megabyte, 6));
        Main->SaveFile->setDirectory(local.path());
        const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // A tenth of the way through, the worker waits until the window has been told to close.
        std::atomic<bool> halfWay{false};
        std::atomic<bool> closeSent{false};
        qv::commands::testing::watchChosenFileReads([&](std::uint64_t readSoFar) {
            if (readSoFar < 6 * megabyte || halfWay.exchange(true))
                return;
            holdUntil(closeSent);
        });
        qv::progressDelayMs = 0;
        script.onProgress = [&](QProgressDialog* dialog) {
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&, poll] {
                if (!halfWay.load())
                    return;
                poll->stop();
                Main->close();  // what the close box sends the window
                closeSent.store(true);
            });
            poll->start(10);
        };
        script.chooseFile(input).passphrase(QString::fromLatin1(key));
        trigger("EncFile");
        qv::commands::testing::watchChosenFileReads(nullptr);
        QTRY_VERIFY(!Main->isVisible());
        const bool visible = Main->isVisible();
        Main->show();
        activateMain();
        QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
        QVERIFY(closeSent.load());
        QVERIFY(!visible);
        QCOMPARE(script.trail(), (QStringList{script.seen.value(0).title, passphraseDialog}));  // no save dialog
        QCOMPARE(filesIn(local.path()), QStringList{QStringLiteral("input")});
    }

    // While Decrypt File looks for the envelope, Cancel has the focus: Enter cancels. An Escape
    // pressed as the search hands over to deciphering reaches the same dialog and cancels too.
    void keysOnTheProgressDialog_data()
    {
        QTest::addColumn<int>("keyPressed");
        QTest::newRow("Enter while looking") << int(Qt::Key_Return);
        QTest::newRow("Escape between the phases") << int(Qt::Key_Escape);
    }

    void keysOnTheProgressDialog()
    {
        QFETCH(int, keyPressed);
        resultsToFiles();
        QTemporaryDir local;
        const QString plain = local.filePath(QStringLiteral("plain"));
        const QString input = local.filePath(QStringLiteral("input"));
        QVERIFY(writeNoise(plain, 20 * megabyte, 7));
        Main->SaveFile->setDirectory(local.path());
        script.chooseFile(plain).passphrase(QString::fromLatin1(key)).chooseFile(input);
        trigger("EncFile");
        QVERIFY(QFile::remove(plain));
        script.reset();

        qv::progressDelayMs = 0;
        QString focused;
        script.onProgress = [&](QProgressDialog* dialog) {
            // The widget that has the focus in the dialog, and takes the keys when it is active.
            const auto* button = qobject_cast<QPushButton*>(dialog->focusWidget());
            focused = button != nullptr ? button->text() : QStringLiteral("none");
            if (keyPressed == Qt::Key_Return) {
                QWidget* target = dialog->focusWidget();
                QTest::keyClick(target != nullptr ? target : dialog, Qt::Key_Return);
                return;
            }
            // Pressed once the search is over and before deciphering has started: the keys wait
            // in the queue while the program hands over from one phase to the next.
            QThread::msleep(1500);
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
        };
        script.chooseFile(input).passphrase(QString::fromLatin1(key));
        trigger("DecFile");
        QCOMPARE(focused, QStringLiteral("Cancel"));
        QCOMPARE(script.trail(), (QStringList{script.seen.value(0).title, passphraseDialog}));  // no save dialog
        QCOMPARE(filesIn(local.path()), QStringList{QStringLiteral("input")});
    }

    // The busy cursor stands over the whole command for large work, delivery included: while the
    // window takes a long text, and while a streamed result is saved.
    void busyCursorCoversDelivery_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("window") << "window";
        QTest::newRow("file") << "file";
    }

    void busyCursorCoversDelivery()
    {
        QFETCH(QString, destination);
        const QByteArray text(400 * 1000, 'x');
        Qt::CursorShape whileDelivering = Qt::ArrowCursor;
        auto record = [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            whileDelivering = cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
        };
        if (destination == u"window") {
            Main->Memo->setPlainText(QString::fromLatin1(text));
            const QMetaObject::Connection c = QObject::connect(Main->Memo, &QPlainTextEdit::textChanged, record);
            script.passphrase(QString::fromLatin1(key));
            click("encrypt");
            QObject::disconnect(c);
        } else {
            qv::Settings.encryptionDestination = qv::Destination::File;
            const QString input = path("long.txt");
            QVERIFY(writeFile(input, text));
            script.chooseFile(input).passphrase(QString::fromLatin1(key));
            Qt::CursorShape inTheSaveDialog = Qt::BusyCursor;
            // Looked at as soon as the save dialog has closed (its ordinary cursor is gone) and
            // events flow again: while the result is saved, or once the command has ended.
            std::function<void()> afterTheDialog = [&] {
                const QCursor* cursor = QApplication::overrideCursor();
                if (cursor != nullptr && cursor->shape() == Qt::ArrowCursor)
                    QTimer::singleShot(0, afterTheDialog);
                else
                    record();
            };
            script.then([&](QWidget* dialog) {
                const QCursor* cursor = QApplication::overrideCursor();
                inTheSaveDialog = cursor != nullptr ? cursor->shape() : Qt::BusyCursor;
                QTimer::singleShot(0, afterTheDialog);
                static_cast<QFileDialog*>(dialog)->selectFile(path("long.txt.sealed"));
                static_cast<QDialog*>(dialog)->accept();
            });
            trigger("EncFile");
            QCOMPARE(inTheSaveDialog, Qt::ArrowCursor);
        }
        QCOMPARE(whileDelivering, Qt::WaitCursor);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
};

QV_GUI_TEST_MAIN(FileCommandsTest)
#include "file_commands_test.moc"
