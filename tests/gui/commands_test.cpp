// The clipboard and file commands, and results sent where the settings dialog says, driven
// through the real forms.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "forms/Unit1.h"
#include "app/application.h"
#include "app/forms.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "dialogs.h"
#include "files.h"
#include "results/deliver.h"
#include "results/radioGroup.h"
#include "seal/settings.h"
#include "results/settingsForm.h"
#include "seal/seal.h"
#include "text/text.h"

namespace {

constexpr char key[] = "correct horse";

// The envelope the core makes: of text (byteCount 0, the bytes end at their first zero) or of
// exactly these bytes.
QByteArray sealed(QByteArray bytes, std::int32_t byteCount = 0)
{
    bytes.append('\0');
    std::int32_t length = 0;
    qv::Buffer envelope = qv::sealMessage(bytes.data(), key, &length, byteCount);
    return QByteArray(envelope.chars(), length);
}

// The envelope as text, without the zero byte that ends it.
QString sealedText(const QByteArray& text) { return QString::fromLatin1(sealed(text).chopped(1)); }

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT

    DialogScript script;
    QTemporaryDir dir;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

private slots:
    void init() { resetProgram(script); }

    void cleanup() { QVERIFY2(script.done(), "a dialog that the test expected never came up"); }

    // Clipboard to clipboard and back: the envelope of the clipboard's text replaces it, and
    // opening it there gives the text back. The window is never involved.
    void sealsAndOpensInPlaceOnTheClipboard()
    {
        qv::Settings.encryptionDestination = qv::Destination::Clipboard;
        qv::Settings.decryptionDestination = qv::Destination::Clipboard;
        const QString text = QStringLiteral("Meet me at noon\nby the fountain. Grüße");
        clipboard()->setText(text);
        script.passphrase(QString::fromLatin1(key));
        trigger("EncryptFromClipboard1");
        QCOMPARE(clipboard()->text(), sealedText(text.toUtf8()));
        script.enter();  // the passphrase is remembered
        trigger("DecryptfromClipboard1");
        QCOMPARE(clipboard()->text(), text);
        QCOMPARE(memo(), QString());
        QCOMPARE(script.trail(), QStringList({passphraseDialog, passphraseDialog}));
    }

    void opensAnEnvelopeInsideAWholeEmail()
    {
        const QString email = QStringLiteral("From: alice@example.org\nSubject: the plan\n\nBob, here it is:\n\n")
            + sealedText("The key is under the mat.\nA.")
            + QStringLiteral("\n\n-- \nAlice\n> quoted older mail\n");
        clipboard()->setText(email);
        script.passphrase(QString::fromLatin1(key));
        trigger("DecryptfromClipboard1");
        QCOMPARE(memo(), QStringLiteral("The key is under the mat.\nA."));
        QCOMPARE(clipboard()->text(), email);
    }

    // Sealing takes what stands on the clipboard once the passphrase is confirmed, leaves the
    // clipboard exactly as it was when the result goes elsewhere, and seals text without its CRs.
    void readsTheClipboardAfterThePassphraseAndLeavesIt()
    {
        clipboard()->setText(QStringLiteral("copied before"));
        const QString later = QStringLiteral("copied while asked\r\nfor the key");
        script.then([&](QWidget*) {
            clipboard()->setText(later);
            typeText(enterCode->Edit1, QString::fromLatin1(key));
            QTest::keyClick(enterCode->Edit1, Qt::Key_Return);
        });
        trigger("EncryptFromClipboard1");
        QCOMPARE(memo(), sealedText("copied while asked\nfor the key").replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(clipboard()->text(), later);
    }

    // Nothing to read: a picture and no text, or nothing at all, is "no text", never an error.
    void clipboardWithoutText_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("picture");
        QTest::newRow("encrypt, picture") << "EncryptFromClipboard1" << true;
        QTest::newRow("encrypt, empty") << "EncryptFromClipboard1" << false;
        QTest::newRow("decrypt, picture") << "DecryptfromClipboard1" << true;
        QTest::newRow("decrypt, empty") << "DecryptfromClipboard1" << false;
    }

    void clipboardWithoutText()
    {
        QFETCH(QString, command);
        QFETCH(bool, picture);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        if (picture)
            clipboard()->setImage(image);
        Main->Memo->setPlainText(QStringLiteral("untouched"));
        script.passphrase(QString::fromLatin1(key)).answer();
        trigger(command.toLatin1().constData());
        QCOMPARE(script.trail(), QStringList({passphraseDialog, boxOf(qv::msg::noText)}));
        QCOMPARE(memo(), QStringLiteral("untouched"));
        const QMimeData* data = clipboard()->mimeData();
        QCOMPARE(data != nullptr && data->hasImage(), picture);
    }

    // A cancelled dialog ends the command; a short passphrase is reported before the empty clipboard.
    void passphraseStepsComeFirst_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("how");  // "short" or a way to cancel
        QTest::addColumn<QString>("onClipboard");
        for (const char* command : {"EncryptFromClipboard1", "DecryptfromClipboard1"}) {
            const QString c = QString::fromLatin1(command);
            QTest::addRow("%s, short key, empty clipboard", command) << c << "short" << QString();
            QTest::addRow("%s, escape", command) << c << "escape" << "some text";
            QTest::addRow("%s, close box", command) << c << "close" << "some text";
        }
    }

    void passphraseStepsComeFirst()
    {
        QFETCH(QString, command);
        QFETCH(QString, how);
        QFETCH(QString, onClipboard);
        qv::Settings.encryptionDestination = qv::Destination::Clipboard;
        qv::Settings.decryptionDestination = qv::Destination::Clipboard;
        if (!onClipboard.isEmpty())
            clipboard()->setText(onClipboard);
        if (how == u"short")
            script.passphrase(QStringLiteral("abcd")).answer();
        else
            script.cancelPassphrase(how);
        trigger(command.toLatin1().constData());
        QStringList expected{passphraseDialog};
        if (how == u"short")
            expected += boxOf(qv::msg::keyTooShort);
        QCOMPARE(script.trail(), expected);
        QCOMPARE(clipboard()->text(), onClipboard);
    }

    // Any bytes, zero bytes included, sealed to a file and that file opened to another file,
    // come back identical.
    void fileRoundTripIsExact()
    {
        qv::Settings.encryptionDestination = qv::Destination::File;
        qv::Settings.decryptionDestination = qv::Destination::File;
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i)
            bytes.append(static_cast<char>((i * 7919) % 256));
        bytes.append(QByteArray("\0\0\r\n\n\0", 6));
        const QString original = path("original.bin");
        const QString envelope = path("original.bin.txt");
        const QString restored = path("restored.bin");
        QVERIFY(writeFile(original, bytes));

        script.chooseFile(original).passphrase(QString::fromLatin1(key)).chooseFile(envelope);
        trigger("EncFile");
        QCOMPARE(script.seen.value(0).title, QStringLiteral("Open a file containing data to encrypt"));
        const QByteArray written = readFile(envelope);
        QCOMPARE(written, sealed(bytes, static_cast<std::int32_t>(bytes.size())));
        QVERIFY(written.endsWith(QByteArray("Goodbye! SeeYouLater\0", 21)));

        script.chooseFile(envelope).enter().chooseFile(restored);
        trigger("DecFile");
        QCOMPARE(script.seen.value(3).title, QStringLiteral("Open a file containing data to decrypt"));
        QCOMPARE(QProcess::execute(QStringLiteral("cmp"), {original, restored}), 0);
        QCOMPARE(memo(), QString());
    }

    // Checked before any passphrase is asked.
    void fileRefusedBeforeThePassphrase_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("box");
        for (const char* command : {"EncFile", "DecFile"}) {
            const QString c = QString::fromLatin1(command);
            QTest::addRow("%s, missing", command) << c << "missing" << boxOf(qv::msg::statFailed);
            QTest::addRow("%s, empty", command) << c << "empty" << boxOf(qv::msg::emptyFile);
            QTest::addRow("%s, 2 GiB", command) << c << "huge" << boxOf(qv::msg::fileTooLarge);
        }
    }

    void fileRefusedBeforeThePassphrase()
    {
        QFETCH(QString, command);
        QFETCH(QString, file);
        QFETCH(QString, box);
        const QString name = path(file.toLatin1().constData());
        if (file == u"empty") {
            QVERIFY(writeFile(name, {}));
        } else if (file == u"huge") {
            // Sparse: the size is what counts, nothing is read.
            QFile huge(name);
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 31));
        }
        script.chooseFile(name).answer();
        trigger(command.toLatin1().constData());
        QCOMPARE(script.trail().mid(1), QStringList{box});
        QFile::remove(name);
    }

    // Found and not empty, but unreadable after the passphrase: the two commands' captions differ.
    void fileThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("box");
        QTest::newRow("encrypt, no read permission") << "EncFile" << "unreadable" << boxOf(qv::msg::openFailedSeal);
        QTest::newRow("decrypt, no read permission") << "DecFile" << "unreadable" << boxOf(qv::msg::openFailedOpen);
        QTest::newRow("encrypt, shorter than its size") << "EncFile" << "shrinks" << boxOf(qv::msg::readFailed);
        QTest::newRow("decrypt, shorter than its size") << "DecFile" << "shrinks" << boxOf(qv::msg::readFailed);
    }

    void fileThatCannotBeRead()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(QString, box);
        QTemporaryDir local;
        const QString name = local.filePath(QStringLiteral("input.txt"));
        QVERIFY(writeFile(name, QByteArray(1000, 'x')));
        Main->Memo->setPlainText(QStringLiteral("untouched"));
        script.chooseFile(name);
        if (fault == u"shrinks") {
            // The file loses its end while the user types the passphrase.
            script.then([&](QWidget*) {
                QFile(name).resize(10);
                typeText(enterCode->Edit1, QString::fromLatin1(key));
                QTest::keyClick(enterCode->Edit1, Qt::Key_Return);
            });
            script.answer();
            trigger(command.toLatin1().constData());
        } else {
            // The folder stays open to look into; only the file's content is closed.
            QVERIFY(::chmod(QFile::encodeName(local.path()).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0) == 0);
            script.passphrase(QString::fromLatin1(key)).answer();
            Unprivileged unprivileged;
            trigger(command.toLatin1().constData());
        }
        QCOMPARE(script.trail().mid(1), QStringList({passphraseDialog, box}));
        QCOMPARE(memo(), QStringLiteral("untouched"));
    }

    // Opening reads a file as text: it ends at its first zero byte and never past its last byte.
    void fileOpeningReadsTheFileAsText_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("result");  // empty: opening's "no begin tag" message
        const QByteArray envelope = sealed("plain text").chopped(1);
        QTest::newRow("saved e-mail") << "Subject: hi\r\n\r\n" + envelope + "\r\n-- \r\nBob\r\n" << "plain text";
        QTest::newRow("end tag is the last byte") << envelope << "plain text";
        QTest::newRow("zero byte before the envelope") << QByteArray("note\0", 5) + envelope << QString();
    }

    void fileOpeningReadsTheFileAsText()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, result);
        const QString name = path("mail.txt");
        QVERIFY(writeFile(name, contents));
        script.chooseFile(name).passphrase(QString::fromLatin1(key));
        if (result.isEmpty())
            script.answer();
        trigger("DecFile");
        if (result.isEmpty())
            QCOMPARE(script.trail().value(2), boxOf(qv::msg::noBeginTag));
        else
            QCOMPARE(script.seen.size(), 2);
        QCOMPARE(memo(), result);
    }

    // The three Decrypt commands ask before they deliver a result that may not be what was
    // sealed, No being the default: No leaves the window, the clipboard and every file as they
    // were, Yes delivers as without the question. A quoted envelope is repaired and asks nothing.
    void openingAsksBeforeItDestroys_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("input");   // quoted, damaged, partly quoted, wrong key
        QTest::addColumn<int>("destination");
        QTest::addColumn<int>("answer");      // 0: no question expected
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        const std::pair<const char*, int> commands[] = {{"decrypt", 0}, {"DecryptfromClipboard1", 1}, {"DecFile", 2}};
        for (const auto& [command, destination] : commands) {
            const QString c = QString::fromLatin1(command);
            QTest::addRow("%s, quoted", command) << c << "quoted" << destination << 0;
            QTest::addRow("%s, damaged, No", command) << c << "damaged" << destination << no;
            QTest::addRow("%s, damaged, Yes", command) << c << "damaged" << destination << yes;
            QTest::addRow("%s, partly quoted, No", command) << c << "partly quoted" << destination << no;
            // A file takes any bytes: a wrong passphrase is asked about only for the window and
            // the clipboard.
            const int textDestination = destination == 2 ? 0 : destination;
            QTest::addRow("%s, wrong passphrase, No", command) << c << "wrong key" << textDestination << no;
            QTest::addRow("%s, wrong passphrase, Yes", command) << c << "wrong key" << textDestination << yes;
        }
        QTest::newRow("DecFile to a file, wrong passphrase") << "DecFile" << "wrong key" << 2 << 0;
    }

    void openingAsksBeforeItDestroys()
    {
        QFETCH(QString, command);
        QFETCH(QString, input);
        QFETCH(int, destination);
        QFETCH(int, answer);
        qv::Settings.decryptionDestination = qv::Destination(destination);

        const QByteArray text = "Meet me at the old mill at noon, not at the bridge.\nBurn this note.";
        const QByteArray envelope = sealed(text).chopped(1);
        const QList<QByteArray> lines = envelope.split('\n');
        QVERIFY(lines.size() > 3);
        QByteArray given;
        if (input == u"quoted" || input == u"partly quoted") {
            // Partly: the second body line lost its prefix, as when a mail program re-wraps a line.
            for (qsizetype i = 0; i < lines.size(); ++i)
                given += (given.isEmpty() ? "" : "\n") + QByteArray(input == u"partly quoted" && i == 2 ? "" : "> ") + lines[i];
        } else if (input == u"damaged") {
            // The body's first line lost: 76 characters fewer than the first line calls for.
            QList<QByteArray> cut = lines;
            cut.removeAt(1);
            given = cut.join('\n');
        } else {
            given = envelope;
        }
        const char* const pass = input == u"wrong key" ? "wrong horse" : key;
        // What opening gives for a file, as the core makes it, question or not.
        QByteArray opened;
        {
            const qv::Destination was = qv::Settings.decryptionDestination;
            qv::Settings.decryptionDestination = qv::Destination::File;
            QByteArray copy = given;
            std::int32_t length = 0;
            qv::Buffer plain = qv::openMessage(copy.data(), pass, &length);
            QVERIFY(plain);
            opened = QByteArray(plain.chars(), length);
            qv::Settings.decryptionDestination = was;
        }
        QVERIFY(input == u"quoted" || !opened.startsWith(text));

        const QString inFile = path("in.txt");
        const QString outFile = path("out.txt");
        QVERIFY(writeFile(inFile, given));
        const bool delivered = answer != int(QMessageBox::No);
        // A file that is there stays as it was; one saved to is new, so no overwrite question comes.
        QFile::remove(outFile);
        if (!delivered)
            QVERIFY(writeFile(outFile, "old contents"));
        const QString before = QStringLiteral("what the window held");
        Main->Memo->setPlainText(command == u"decrypt" ? QString::fromLatin1(given) : before);
        clipboard()->setText(command == u"DecryptfromClipboard1" ? QString::fromLatin1(given) : before);
        const QString windowBefore = memo();
        const QString clipboardBefore = clipboard()->text();

        if (command == u"DecFile")
            script.chooseFile(inFile);
        script.passphrase(QString::fromLatin1(pass));
        bool defaultIsNo = false;
        if (answer != 0) {
            script.then([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (box == nullptr) {
                    static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
                    return;
                }
                defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                QTest::mouseClick(box->button(static_cast<QMessageBox::StandardButton>(answer)), Qt::LeftButton);
            });
        }
        if (delivered && destination == 2)
            script.chooseFile(outFile);
        if (command == u"decrypt")
            click("decrypt");
        else
            trigger(command.toLatin1().constData());

        const QStringList trail = script.trail();
        const int asked = command == u"DecFile" ? 2 : 1;
        if (answer == 0) {
            QVERIFY2(trail.size() == asked + (delivered && destination == 2 ? 1 : 0), qPrintable(trail.join(u'\n')));
        } else {
            QVERIFY(defaultIsNo);
            const QString question = input == u"damaged"
                ? QStringLiteral("Damaged Message|This message looks damaged: its body holds %1 characters where its "
                                 "first line calls for %2. It may have been cut short or changed on its way. Open it anyway?")
                      .arg(4 * ((opened.size() + 2) / 3) - 76)
                      .arg(4 * ((opened.size() + 2) / 3))
                : input == u"partly quoted"
                ? QStringLiteral("Damaged Message|This message looks damaged: it was quoted or HTML-escaped on its way, "
                                 "but not on every line, so it cannot be put back exactly as it was sealed. Open it anyway?")
                : QStringLiteral("Wrong Passphrase?|The passphrase looks wrong: what it opens does not look like the "
                                 "text that was sealed. Show the result anyway?");
            QCOMPARE(trail.value(asked), question);
        }

        QCOMPARE(readFile(inFile), given);
        const QByteArray upToZero = opened.left(opened.indexOf('\0') < 0 ? opened.size() : opened.indexOf('\0'));
        const QString result = qv::textFromBytes(upToZero.constData(), static_cast<std::size_t>(upToZero.size()));
        QString shown = result;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (input == u"quoted")
            QCOMPARE(result, QString::fromUtf8(text));
        if (delivered && destination == 0 && input != u"quoted")
            QVERIFY(memo() != windowBefore && !memo().contains(u"Hi, this is"));  // the window shows control characters its own way
        else
            QCOMPARE(memo(), delivered && destination == 0 ? shown : windowBefore);
        QCOMPARE(clipboard()->text(), delivered && destination == 1 ? result : clipboardBefore);
        if (delivered)
            QCOMPARE(readFile(outFile), destination == 2 ? opened : QByteArray("(cannot read)"));
        else
            QCOMPARE(readFile(outFile), QByteArray("old contents"));
    }

    // The settings dialog chooses where results go; the clipboard confirmation counts the
    // string and copies only on OK.
    void resultsGoWhereTheSettingsDialogSends_data()
    {
        QTest::addColumn<int>("sealTo");
        QTest::addColumn<int>("openTo");
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<int>("answer");  // the confirmation's answer, when one is expected
        QTest::newRow("sealed to the clipboard") << 1 << 0 << false << 0;
        QTest::newRow("sealed to the clipboard, confirmed") << 1 << 0 << true << int(QMessageBox::Ok);
        QTest::newRow("sealed to the clipboard, refused") << 1 << 0 << true << int(QMessageBox::Cancel);
        QTest::newRow("sealed to a file") << 2 << 0 << true << 0;
        QTest::newRow("opened to the clipboard") << 0 << 1 << false << 0;
        QTest::newRow("opened to a file") << 0 << 2 << false << 0;
    }

    void resultsGoWhereTheSettingsDialogSends()
    {
        QFETCH(int, sealTo);
        QFETCH(int, openTo);
        QFETCH(bool, acknowledge);
        QFETCH(int, answer);
        script.then([&](QWidget*) {
            quietSettings->ED->item(sealTo)->click();
            quietSettings->DS->item(openTo)->click();
            quietSettings->AckClip->setChecked(acknowledge);
            QTest::mouseClick(quietSettings->Button1, Qt::LeftButton);
        });
        click("butSet");
        QCOMPARE(qv::Settings.encryptionDestination, qv::Destination(sealTo));
        QCOMPARE(qv::Settings.decryptionDestination, qv::Destination(openTo));
        QCOMPARE(qv::Settings.acknowledgeClipboard, acknowledge ? 1 : 0);
        script.reset();

        const QString text = QStringLiteral("line one\nline two");
        const QString envelope = sealedText(text.toUtf8());
        const QString file = path("result.txt");
        QFile::remove(file);
        clipboard()->setText(QStringLiteral("before"));
        const bool sealing = openTo == 0;
        Main->Memo->setPlainText(sealing ? text : QString(envelope).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        const QString shownBefore = memo();
        script.passphrase(QString::fromLatin1(key));
        const int destination = sealing ? sealTo : openTo;
        if (destination == 1 && acknowledge)
            script.answer(static_cast<QMessageBox::StandardButton>(answer));
        if (destination == 2)
            script.chooseFile(file);
        click(sealing ? "encrypt" : "decrypt");

        if (destination == 1 && acknowledge) {
            const auto size = static_cast<int>(envelope.toUtf8().size());  // the string, without its zero
            QCOMPARE(script.trail().value(1),
                QStringLiteral("Confirm Clipboard Operation|About to copy %1 bytes to the clipboard").arg(size));
        }
        const bool copied = destination == 1 && (!acknowledge || answer == int(QMessageBox::Ok));
        QCOMPARE(clipboard()->text(), copied ? (sealing ? envelope : text) : QStringLiteral("before"));
        QCOMPARE(memo(), shownBefore);
        if (destination == 2) {
            // A file gets exactly the reported bytes: the envelope with its zero byte, or the
            // opened text with the zero byte it was sealed with.
            QCOMPARE(readFile(file), sealing ? sealed(text.toUtf8()) : text.toUtf8() + QByteArray(1, '\0'));
        } else {
            QVERIFY(!QFile::exists(file));
        }
    }
};

QV_GUI_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
