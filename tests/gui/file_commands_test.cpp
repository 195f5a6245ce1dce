// Encrypt File and Decrypt File with their results going to a file: streamed through the core on a
// worker thread, with progress and Cancel, and saved wherever a plain write would save; and the
// busy cursor over the whole of a command. Driven through the real forms.
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include <sys/inotify.h>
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
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include "forms/Unit1.h"
#include "app/application.h"
#include "forms/filedialog.h"
#include "app/forms.h"
#include "fileio/output.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "commands/run.h"
#include "commands/stream.h"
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

// The exact bytes an envelope opens to under the test's key, as for a file.
QByteArray openedBytes(QByteArray envelope)
{
    const qv::Destination was = qv::Settings.decryptionDestination;
    qv::Settings.decryptionDestination = qv::Destination::File;
    std::int32_t length = 0;
    const qv::Buffer opened = qv::openMessage(envelope.data(), key, &length);
    qv::Settings.decryptionDestination = was;
    return opened ? QByteArray(opened.chars(), length) : QByteArray("(does not open)");
}

// Every file made, written or moved into the folders while it lives, unnamed ones (O_TMPFILE)
// included: the kernel names those "#inode" in its events.
class FolderWatch {
public:
    explicit FolderWatch(const QStringList& folders)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& folder : folders) {
            const int wd = fd_ < 0 ? -1
                                   : ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                       IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE);
            watching_ = watching_ && wd >= 0;
            folders_[wd] = folder;
        }
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool watching() const { return fd_ >= 0 && watching_; }

    // "folder/name" for each event so far.
    QStringList written() const
    {
        QStringList seen;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen += folders_.value(event->wd) + u'/' + QString::fromLocal8Bit(event->len > 0 ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        seen.removeDuplicates();
        return seen;
    }

private:
    int fd_;
    bool watching_ = true;
    QMap<int, QString> folders_;
};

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
    // dialog, or the file being read loses its end. Either way the file chosen in the save dialog
    // (which comes before the work) keeps its bytes, and no temporary is left behind.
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
        script.chooseFile(input).passphrase(QString::fromLatin1(key)).chooseFile(target).answer(QMessageBox::Yes);
        if (what == u"shrink")
            script.answer();
        trigger(command.toLatin1().constData());
        qv::commands::testing::watchChosenFileReads(nullptr);

        QVERIFY2(interruptedAt.load() > firstPass, "the work ended before it was interrupted");
        const auto doneWhenInterrupted = static_cast<int>((interruptedAt.load() - firstPass) * 1000 / size);
        QVERIFY2(doneWhenInterrupted >= 100 && doneWhenInterrupted < 1000,
            qPrintable(QStringLiteral("interrupted at %1 of 1000").arg(doneWhenInterrupted)));
        QCOMPARE(script.seen.value(2).dialog, static_cast<QWidget*>(Main->SaveFile));
        QCOMPARE(
            script.trail().mid(4), what == u"shrink" ? QStringList{boxOf(qv::msg::readFailed)} : QStringList{});
        QCOMPARE(readFile(target), old);
        QCOMPARE(filesIn(local.path()), before);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A full disk where the user saves, whether the save dialog opened there or elsewhere: the
    // result waits beside the chosen file and nowhere else, the lack of space is told naming that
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

    // Nothing is written in a folder the user has not chosen, not even for a moment: not in the
    // save dialog's previous folder, not in $TMPDIR, not in the working directory. A streamed
    // result asks where it goes before the work (the save dialog after the passphrase) and waits
    // beside the chosen file; one held in memory goes straight there.
    void nothingWrittenOutsideTheChosenFolder_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("destination");
        QTest::newRow("Encrypt File to a file") << "EncFile" << 2;
        QTest::newRow("Decrypt File to a file") << "DecFile" << 2;
        QTest::newRow("Encrypt File too large for the window, saved instead") << "EncFile" << 0;
        QTest::newRow("Decrypt File too large for the window, saved instead") << "DecFile" << 0;
        QTest::newRow("Decrypt from Clipboard too large for the window, saved instead") << "DecryptfromClipboard1" << 0;
        QTest::newRow("Encrypt of the window's text to a file") << "encrypt" << 2;
    }

    void nothingWrittenOutsideTheChosenFolder()
    {
        QFETCH(QString, command);
        QFETCH(int, destination);
        const bool sealing = command.startsWith(u"Enc") || command == u"encrypt";
        (sealing ? qv::Settings.encryptionDestination : qv::Settings.decryptionDestination)
            = qv::Destination(destination);
        QTemporaryDir inputs;
        QTemporaryDir chosen;
        QTemporaryDir lastSaved;
        QTemporaryDir temporary;
        QTemporaryDir working;
        // 5 MB: past the window's 4 MiB either way.
        const QString plain = inputs.filePath(QStringLiteral("plain.bin"));
        QVERIFY(writeNoise(plain, 5 * megabyte, 8));
        QByteArray envelope;
        if (!sealing) {
            QByteArray bytes = readFile(plain);
            std::int32_t length = 0;
            const qv::Buffer sealed
                = qv::sealMessage(bytes.data(), key, &length, static_cast<std::int32_t>(bytes.size()));
            envelope = QByteArray(sealed.chars(), length - 1);
        }
        const QString input = inputs.filePath(QStringLiteral("input"));
        QVERIFY(writeFile(input, sealing ? readFile(plain) : envelope));
        if (command == u"encrypt")
            Main->Memo->setPlainText(QStringLiteral("a short secret"));
        else if (command == u"DecryptfromClipboard1")
            clipboard()->setText(QString::fromLatin1(envelope));
        Main->SaveFile->setDirectory(lastSaved.path());
        const QString saved = chosen.filePath(QStringLiteral("result"));
        const QByteArray oldTemp = qgetenv("TMPDIR");
        const QString oldWorking = QDir::currentPath();
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        QVERIFY(QDir::setCurrent(working.path()));
        const FolderWatch watch({lastSaved.path(), temporary.path(), working.path()});
        QVERIFY(watch.watching());

        if (command.endsWith(u"File"))
            script.chooseFile(input);
        script.passphrase(QString::fromLatin1(key));
        if (destination != 2)
            script.answer(QMessageBox::Ok);  // save it to a file instead
        script.chooseFile(saved);
        if (command == u"encrypt")
            click("encrypt");
        else
            trigger(command.toLatin1().constData());
        const QStringList written = watch.written();
        qputenv("TMPDIR", oldTemp);
        QVERIFY(QDir::setCurrent(oldWorking));

        QVERIFY2(written.isEmpty(), qPrintable(written.join(u'\n')));
        QCOMPARE(script.seen.last().dialog, static_cast<QWidget*>(Main->SaveFile));  // and no error after it
        if (sealing)
            QCOMPARE(openedBytes(readFile(saved)),
                command == u"encrypt" ? QByteArray("a short secret\0", 15) : readFile(plain));
        else
            QVERIFY2(sameFiles(plain, saved), "the opened file differs from what was sealed");
        QCOMPARE(filesIn(chosen.path()), QStringList{QStringLiteral("result")});
        for (const QString& folder : {lastSaved.path(), temporary.path(), working.path()})
            QCOMPARE(filesIn(folder), QStringList{});
    }

    // A file with a second name is saved in place, from a finished copy beside it, and the other
    // name sees the result too. A writable file in a folder the user cannot write has no room
    // beside it for the result to wait in, and the result waits nowhere else: it is refused and
    // stays as it was. Both for a result held in memory (Encrypt, to a file) and for a streamed
    // one (Encrypt File).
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
        if (target == u"folder")
            script.answer();
        {
            const Unprivileged unprivileged;
            if (command == u"encrypt")
                click("encrypt");
            else
                trigger("EncFile");
        }
        QVERIFY(allowAccess(local.path(), saved));
        if (target == u"folder") {
            QCOMPARE(script.trail().last(), boxOf(qv::msg::writeFailed));
            QCOMPARE(readFile(saved), QByteArray(5000, 'o'));
            QCOMPARE(filesIn(local.path()), (QStringList{QStringLiteral("input.txt"), QStringLiteral("saved.txt")}));
            return;
        }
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

    // A drive that gives back other bytes than it was given (a failing USB stick) is named
    // beneath the write failure: the check reads the saved file, so the old one is gone by then,
    // and the user must not take the new one for good.
    void readBackMismatchIsSaid_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Encrypt to a file") << QStringLiteral("encrypt");
        QTest::newRow("Encrypt File") << QStringLiteral("EncFile");
    }

    void readBackMismatchIsSaid()
    {
        QFETCH(QString, command);
        qv::Settings.encryptionDestination = qv::Destination::File;
        QTemporaryDir local;
        const QString saved = local.filePath(QStringLiteral("saved.txt"));
        const QString input = local.filePath(QStringLiteral("input.txt"));
        QVERIFY(writeFile(input, "a secret worth keeping\n"));
        QVERIFY(writeFile(saved, QByteArray(5000, 'o')));
        Main->SaveFile->setDirectory(local.path());
        if (command == u"encrypt")
            Main->Memo->setPlainText(QStringLiteral("a secret worth keeping"));
        else
            script.chooseFile(input);
        script.passphrase(QString::fromLatin1(key)).chooseFile(saved).answer(QMessageBox::Yes).answer();
        qv::fileio::testing::spoilReads(qv::fileio::testing::Spoil::Checks);
        if (command == u"encrypt")
            click("encrypt");
        else
            trigger("EncFile");
        qv::fileio::testing::spoilReads(qv::fileio::testing::Spoil::Nothing);
        QCOMPARE(script.trail().last(), boxOf(qv::msg::writeFailed));
        QCOMPARE(script.seen.last().detail, QStringLiteral("The saved file reads back other bytes than were written."));
        QCOMPARE(filesIn(local.path()), (QStringList{QStringLiteral("input.txt"), QStringLiteral("saved.txt")}));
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
        script.chooseFile(input)
            .passphrase(QString::fromLatin1(key))
            .chooseFile(local.filePath(QStringLiteral("sealed")));
        trigger("EncFile");
        qv::commands::testing::watchChosenFileReads(nullptr);
        QTRY_VERIFY(!Main->isVisible());
        const bool visible = Main->isVisible();
        Main->show();
        activateMain();
        QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
        QVERIFY(closeSent.load());
        QVERIFY(!visible);
        QCOMPARE(script.seen.size(), 3);  // the save dialog, and nothing after the work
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
        script.chooseFile(input)
            .passphrase(QString::fromLatin1(key))
            .chooseFile(local.filePath(QStringLiteral("opened")));
        trigger("DecFile");
        QCOMPARE(focused, QStringLiteral("Cancel"));
        QCOMPARE(script.seen.size(), 3);  // the save dialog, and nothing after the work
        QCOMPARE(filesIn(local.path()), QStringList{QStringLiteral("input")});
    }

    // A file name of 180 characters is elided in the middle, keeping its start and its end, and
    // the progress dialog stays on the screen.
    void longFileNameKeepsTheProgressDialogOnTheScreen()
    {
        resultsToFiles();
        QTemporaryDir local;
        const QString name
            = QStringLiteral("Quarterly report ") + QString(147, u'x') + QStringLiteral(" final draft.pdf");
        QCOMPARE(name.size(), 180);
        const QString input = local.filePath(name);
        QVERIFY(writeNoise(input, 20 * megabyte, 9));
        // The worker waits at its first read until the dialog has been looked at.
        std::atomic<bool> seen {false};
        qv::commands::testing::watchChosenFileReads([&](std::uint64_t) { holdUntil(seen); });
        qv::progressDelayMs = 0;
        QRect frame;
        QRect screen;
        QString label;
        script.onProgress = [&](QProgressDialog* dialog) {
            QApplication::processEvents();
            frame = dialog->frameGeometry();
            screen = dialog->screen()->availableGeometry();
            label = dialog->findChild<QLabel*>()->text();
            seen.store(true);
        };
        script.chooseFile(input)
            .passphrase(QString::fromLatin1(key))
            .chooseFile(local.filePath(QStringLiteral("sealed")));
        trigger("EncFile");
        qv::commands::testing::watchChosenFileReads(nullptr);
        QVERIFY(seen.load());
        QVERIFY2(screen.contains(frame),
            qPrintable(QStringLiteral("the dialog stands at %1,%2 %3x%4 on a screen of %5x%6")
                           .arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())
                           .arg(screen.width())
                           .arg(screen.height())));
        const QString line = label.section(u'\n', 0, 0);
        QVERIFY2(line.startsWith(QStringLiteral("Encrypting Quarterly report"))
                && line.endsWith(QStringLiteral("final draft.pdf")) && line.contains(QChar(0x2026)),
            qPrintable(line));
    }

    // Saving a streamed result shows how far it has come, names the file with the system's
    // separators, and offers Cancel while the old file can still stay as it was: a temporary not
    // yet renamed over it. A file with a second name is copied over in place, which cannot stop
    // half way: its save shows progress without Cancel, and ends with the whole result.
    void savingShowsProgressAndCancelKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("secondName");
        QTest::newRow("replaced by a rename, Cancel") << false;
        QTest::newRow("a file with a second name, no Cancel") << true;
    }

    void savingShowsProgressAndCancelKeepsTheOldFile()
    {
        QFETCH(bool, secondName);
        resultsToFiles();
        QTemporaryDir local;
        const QString input = local.filePath(QStringLiteral("input"));
        const QString target = local.filePath(QStringLiteral("target"));
        const QString other = local.filePath(QStringLiteral("other name"));
        QVERIFY(writeNoise(input, 20 * megabyte, 10));
        const QByteArray old("the old content");
        QVERIFY(writeFile(target, old));
        if (secondName)
            QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0);
        const QStringList before = filesIn(local.path());

        // The worker waits in the save until the test has looked at the dialog (and pressed Cancel).
        std::atomic<bool> saving {false};
        std::atomic<bool> looked {false};
        qv::commands::testing::watchSaving([&](std::uint64_t) {
            if (!saving.exchange(true))
                holdUntil(looked);
        });
        qv::progressDelayMs = 0;
        QString label;
        int maximum = 0;
        bool cancelOffered = false;
        script.onProgress = [&](QProgressDialog* dialog) {
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&, dialog, poll] {
                if (!saving.load() || !dialog->labelText().startsWith(u"Saving"))
                    return;
                poll->stop();
                label = dialog->labelText();
                maximum = dialog->maximum();
                auto* button = dialog->findChild<QPushButton*>();
                cancelOffered = button != nullptr && button->isVisible();
                if (cancelOffered)
                    QTest::mouseClick(button, Qt::LeftButton);
                looked.store(true);
            });
            poll->start(10);
        };
        script.chooseFile(input).passphrase(QString::fromLatin1(key)).chooseFile(target).answer(QMessageBox::Yes);
        trigger("EncFile");
        qv::commands::testing::watchSaving(nullptr);

        QVERIFY(looked.load());
        QCOMPARE(label.section(u'\n', 0, 0), QStringLiteral("Saving ") + QDir::toNativeSeparators(target));
        QVERIFY(maximum > 0);  // a bar that fills, not a busy indicator
        QCOMPARE(cancelOffered, !secondName);
        QCOMPARE(script.seen.size(), 4);  // no message after the save
        if (secondName) {
            QCOMPARE(openedBytes(readFile(target)), readFile(input));
            QCOMPARE(readFile(other), readFile(target));
        } else {
            QCOMPARE(readFile(target), old);
        }
        QCOMPARE(filesIn(local.path()), before);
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
