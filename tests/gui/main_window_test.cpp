// The main window, the passphrase dialog, the Encrypt and Decrypt buttons and result delivery,
// driven through the real forms.
#include <csignal>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTreeView>
#include <QTest>
#include <QWindow>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/aboutBlow.h"
#include "forms/filedialog.h"
#include "app/application.h"
#include "app/forms.h"
#include "forms/helpusing.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "dialogs.h"
#include "files.h"
#include "results/deliver.h"
#include "seal/settings.h"
#include "results/settingsForm.h"
#include "seal/envelope.h"
#include "seal/seal.h"

namespace {

// The envelope the core makes of these bytes (text input: byteCount 0).
QByteArray sealed(QByteArray bytes, const char* passphrase, std::int32_t byteCount = 0)
{
    // The core takes a zero-terminated message, so the terminator is added here. The parameter is
    // taken by value, which keeps the caller's array as it was.
    bytes.append('\0');
    std::int32_t length = 0;
    // The core writes the result's length through the pointer, but the tests need only the text.
    // QByteArray copies the characters up to the first zero, so the returned value outlives the
    // buffer.
    qv::Buffer envelope = qv::sealMessage(bytes.data(), passphrase, &length, byteCount);
    return QByteArray(envelope.chars());
}

// Comparing the window with this works because sealing the same bytes under the same passphrase
// gives the same envelope. Callers pass CR LF line breaks themselves where the sealed text has
// any, since the window's text is sealed with them.
QString sealedText(const QByteArray& bytes, const char* passphrase)
{
    // As the window shows it: each CR LF is one line break.
    return QString::fromLatin1(sealed(bytes, passphrase)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString repeated(char c, qsizetype n) { return QString(n, QLatin1Char(c)); }

}  // namespace

// Qt Test runs each test slot once, or once per row when a slot of the same name ending in _data
// fills a table. The tests share one pattern: queue the answers in the script, start a command,
// then compare the trail of dialogs and what the command left in the text, the clipboard or a
// file. The answers have to be queued first, because the dialogs come up and close while the click
// or delivery call is still running.
class MainWindowTest : public QObject {
    Q_OBJECT

    DialogScript script;

private slots:
    // Qt Test calls this before each test and again before each data row, so no row starts with
    // the text, settings or script that an earlier one left behind.
    void init() { resetProgram(script); }

    // This runs after each row as well. A queued answer that no dialog used up means that an
    // expected dialog did not appear, which a test that looks only at the text would miss.
    void cleanup() { QVERIFY2(script.done(), "a dialog that the test expected never came up"); }

    void opensEmptyWithTheFocusInTheText()
    {
        // The form's design-time text is gone before the window shows.
        QVERIFY(Main->Memo->isEmpty());
        QCOMPARE(Main->focusWidget(), Main->Memo);
        QCOMPARE(Main->windowTitle(), QStringLiteral("quietVault"));
        QCOMPARE(Main->centralWidget()->size(), QSize(545, 400));
        // Equal minimum and maximum sizes are what make the window fixed, so the check holds
        // whatever that size is.
        QCOMPARE(Main->minimumSize(), Main->maximumSize());
        QVERIFY(!(Main->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Main->windowFlags() & Qt::WindowMinimizeButtonHint);
    }

    void tabInsertsATabAndVisitsTheButtonsInOrder()
    {
        // The tab has to arrive as a character in the text, and the focus must not move: both are
        // checked, as a widget could do one without the other.
        Main->Memo->setFocus();
        QTest::keyClicks(Main->Memo, QStringLiteral("a\tb"));
        QCOMPARE(memo(), QStringLiteral("a\tb"));
        QCOMPARE(QApplication::focusWidget(), Main->Memo);
        // The order Tab follows from the text area (where Tab itself types a tab).
        QStringList visited;
        QWidget* w = Main->Memo;
        // The focus chain is a ring through all the window's widgets, labels and containers among
        // them, so it is filtered down to what Tab would stop at. The walk starts after Memo and
        // so meets Memo last, as the fifth name. With fewer than five stops it would go round
        // again, and a repeated name would fail the comparison.
        while (visited.size() < 5) {
            w = w->nextInFocusChain();
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(Main) && w->isEnabled())
                visited += w->objectName();
        }
        // Clear stands left of Encrypt, but Tab reaches it after Decrypt.
        QCOMPARE(visited, QStringList({"encrypt", "decrypt", "Clear", "butSet", "Memo"}));
    }

    void accessKeysPressTheButtons()
    {
        // Two dialogs are expected, one for each access key, and both are cancelled so that
        // neither command goes on to touch the text.
        script.cancelPassphrase(QStringLiteral("escape")).cancelPassphrase(QStringLiteral("escape"));
        // An access key clicks its button after a short animation.
        QTest::keyClick(Main->Memo, Qt::Key_E, Qt::AltModifier);
        // The key click returns before the button's animation ends, so the count is polled while
        // events run. A plain QCOMPARE here would still see 0.
        QTRY_COMPARE(script.seen.size(), 1);
        // Qt matches a window's shortcuts only while that window is active, and the passphrase
        // dialog has just held that place. Without this step Alt+D could go unheard.
        activateMain();
        QTest::keyClick(Main->Memo, Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE(script.seen.size(), 2);
        QCOMPARE(script.trail(), QStringList({passphraseDialog, passphraseDialog}));
        QCOMPARE(memo(), QString());
    }

    void commandFailures_data()
    {
        // The rows mix Ok and Cancel as the answer to the message box, because the choice must
        // make no difference: the command has already failed when the box appears.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("answer");
        const int ok = QMessageBox::Ok;
        const int cancel = QMessageBox::Cancel;
        const QString shortKey = boxOf(qv::msg::keyTooShort);
        const QString noText = boxOf(qv::msg::noText);
        // The passphrase is asked first, then its length, then the text.
        QTest::newRow("encrypt, no text") << "encrypt" << "" << "secret" << QStringList{noText} << ok;
        // Both faults are present here, no text and a key of four bytes, but only the key's box is
        // expected. This is what fixes the order of the checks.
        QTest::newRow("encrypt, no text, short key") << "encrypt" << "" << "abcd" << QStringList{shortKey} << cancel;
        QTest::newRow("encrypt, empty key") << "encrypt" << "hello" << "" << QStringList{shortKey} << ok;
        QTest::newRow("decrypt, no text") << "decrypt" << "" << "secret" << QStringList{noText} << cancel;
        QTest::newRow("decrypt, no text, short key") << "decrypt" << "" << "abcd" << QStringList{shortKey} << ok;
        QTest::newRow("decrypt, no envelope") << "decrypt" << "just a note" << "secret"
                                              << QStringList{boxOf(qv::msg::noBeginTag)} << ok;
        QTest::newRow("decrypt, length 0") << "decrypt" << "Hi, this is quietvault. 0 0\nabcd\nGoodbye! SeeYouLater"
                                           << "secret" << QStringList{boxOf(qv::msg::badLength)} << cancel;
        QTest::newRow("decrypt, no end tag") << "decrypt" << "Hi, this is quietvault. 3 2\nabcd\n" << "secret"
                                             << QStringList{boxOf(qv::msg::noEndTag)} << ok;
    }

    void commandFailures()
    {
        // Both places a result could go, the text and the clipboard, are given known contents
        // first, so that a failed command which still delivered something would show.
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, passphrase);
        QFETCH(QStringList, boxes);
        QFETCH(int, answer);
        Main->Memo->setPlainText(text);
        clipboard()->setText(QStringLiteral("on the clipboard"));
        script.passphrase(passphrase);
        // One answer is queued for each expected box. A box too many finds no answer waiting, and
        // a box too few leaves one over for cleanup to report.
        for (qsizetype i = 0; i < boxes.size(); ++i)
            script.answer(static_cast<QMessageBox::StandardButton>(answer));
        click(button.toLatin1().constData());
        QCOMPARE(script.trail(), QStringList{passphraseDialog} + boxes);
        // The loop starts at 1 because entry 0 is the passphrase dialog, which has no icon or
        // standard buttons to compare.
        for (qsizetype i = 1; i < script.seen.size(); ++i) {
            QCOMPARE(script.seen[i].icon, QMessageBox::NoIcon);
            QCOMPARE(script.seen[i].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        }
        QCOMPARE(memo(), text);
        QCOMPARE(clipboard()->text(), QStringLiteral("on the clipboard"));
    }

    void cancelledPassphraseEndsSilently_data()
    {
        // Two buttons and three ways of leaving the dialog make six rows, named from the pair,
        // such as "encrypt, escape".
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("how");
        for (const char* button : {"encrypt", "decrypt"})
            for (const char* how : {"escape", "cancel", "close"})
                QTest::addRow("%s, %s", button, how) << button << how;
    }

    void cancelledPassphraseEndsSilently()
    {
        QFETCH(QString, button);
        QFETCH(QString, how);
        // The text is a real envelope and the passphrase given is the one that opens it. If a
        // cancelled dialog were taken for an accepted one, either command would succeed and change
        // the text, so the unchanged text proves that nothing ran.
        const QString text = sealedText("a message", "secret");
        Main->Memo->setPlainText(text);
        script.cancelPassphrase(how, QStringLiteral("secret"));
        click(button.toLatin1().constData());
        QCOMPARE(script.trail(), QStringList{passphraseDialog});
        QCOMPARE(memo(), text);
        QVERIFY(enterCode->isHidden());
    }

    // The rule is on the key's bytes, as quietvault-cli's: 5 to 56 bytes of UTF-8, none zero.
    void passphraseLengthRule_data()
    {
        // The rows sit on both sides of each limit and count bytes, not characters. With é taking
        // two bytes, two of them make 4 and are refused, and one more letter makes 5 and passes.
        // At the top, 28 of them make 56 and pass, and one more letter makes 57 and is refused.
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("failure");  // the box shown, empty when the passphrase is taken
        const QString e = QStringLiteral("é");
        const QString tooShort = boxOf(qv::msg::keyTooShort);
        const QString tooLong = boxOf(qv::msg::keyTooLong);
        QTest::newRow("four characters") << "abcd" << false << tooShort;
        QTest::newRow("five characters") << "abcde" << false << "";
        QTest::newRow("five spaces") << "     " << false << "";
        QTest::newRow("two two-byte characters, four bytes") << e.repeated(2) << false << tooShort;
        QTest::newRow("two two-byte characters and one, five bytes") << e.repeated(2) + u'a' << false << "";
        QTest::newRow("four emoji, sixteen bytes") << QStringLiteral("\U0001F511\U0001F511\U0001F511\U0001F511")
                                                   << false << "";
        QTest::newRow("56 bytes in 28 characters") << e.repeated(28) << false << "";
        QTest::newRow("57 bytes in 29 characters") << e.repeated(28) + u'a' << false << tooLong;
        QTest::newRow("thirty two-byte characters typed") << e.repeated(30) << false << tooLong;
        QTest::newRow("thirty two-byte characters pasted") << e.repeated(30) << true << tooLong;
        QTest::newRow("54 ASCII and one emoji pasted, 58 bytes")
            << repeated('k', 54) + QStringLiteral("\U0001F511") << true << tooLong;
        // This key is 4 + 1 + 6 = 11 bytes long, well within the length limits, so only the zero
        // in it can be the reason for refusing it.
        QTest::newRow("a zero character pasted")
            << QStringLiteral("open") + QChar(0) + QStringLiteral("sesame") << true << boxOf(qv::msg::keyHasZero);
        // A pasted passphrase is never cut to what fits: refused whole, as a typed one is.
        QTest::newRow("57 ASCII pasted") << repeated('p', 57) << true << tooLong;
        QTest::newRow("60 ASCII typed") << repeated('t', 60) << false << tooLong;
        QTest::newRow("a 120-character sentence pasted") << QStringLiteral("correct horse battery staple ").repeated(4)
                + QStringLiteral("ends here") << true << tooLong;
    }

    void passphraseLengthRule()
    {
        QFETCH(QString, passphrase);
        QFETCH(bool, paste);
        QFETCH(QString, failure);
        Main->Memo->setPlainText(QStringLiteral("hello"));
        QString held;
        // The step runs while the dialog is open and captures the locals by reference. That works
        // because the click below returns only after the dialog has closed, while those locals
        // still exist.
        script.then([&](QWidget*) {
            QLineEdit* edit = enterCode->Edit1;
            if (paste) {
                clipboard()->setText(passphrase);
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            } else {
                typeText(edit, passphrase);
            }
            // The edit's text is read before Return is pressed, so it shows what the edit
            // accepted, apart from anything the command does with it afterwards.
            held = edit->text();
            QTest::keyClick(edit, Qt::Key_Return);
        });
        // A message box comes up only for a refused passphrase. An answer queued for a good one
        // would be left over and fail cleanup.
        if (!failure.isEmpty())
            script.answer();
        click("encrypt");
        QStringList expected{passphraseDialog};
        if (!failure.isEmpty())
            expected += failure;
        QCOMPARE(script.trail(), expected);
        // The edit held all of it, never cut.
        QCOMPARE(held, passphrase);
        if (failure.isEmpty()) {
            // Sealed under exactly what was typed: quietvault-cli takes the same key.
            QCOMPARE(memo(), sealedText("hello", passphrase.toUtf8().constData()));
        } else {
            // Refused, and kept for the next showing as the user left it.
            QCOMPARE(memo(), QStringLiteral("hello"));
            // The form outlives its showing, so its edit can still be read here after the dialog
            // has closed.
            QCOMPARE(enterCode->Edit1->text(), held);
        }
    }

    // The edit takes whatever comes in, typed or pasted, whole: what passes 56 bytes is the
    // length rule's to refuse, never cut here.
    void passphraseEditLimits_data()
    {
        // The rows go past 56 in bytes, in UTF-16 units or in both. With 50 letters and two keys
        // the edit holds 54 units but 58 bytes; with 53 letters it holds 57 units and 61 bytes. An
        // edit limited by either count would cut one of them.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("after");
        const QString e = QStringLiteral("é");
        const QString key = QStringLiteral("\U0001F511");
        QTest::newRow("60 typed") << "" << 0 << repeated('x', 60) << false << repeated('x', 60);
        QTest::newRow("60 pasted") << "" << 0 << repeated('y', 60) << true << repeated('y', 60);
        QTest::newRow("two-byte typed") << "" << 0 << e.repeated(60) << false << e.repeated(60);
        QTest::newRow("two-byte pasted") << "" << 0 << e.repeated(30) << true << e.repeated(30);
        QTest::newRow("pasted in the middle") << repeated('a', 50) << 10 << e.repeated(8) << true
                                              << repeated('a', 10) + e.repeated(8) + repeated('a', 40);
        QTest::newRow("four-byte pasted")
            << repeated('a', 50) << 50 << key + key << true << repeated('a', 50) + key + key;
        QTest::newRow("four-byte pasted past 56 units")
            << repeated('a', 53) << 53 << key + key << true << repeated('a', 53) + key + key;
    }

    void passphraseEditLimits()
    {
        QFETCH(QString, before);
        QFETCH(int, caret);
        QFETCH(QString, typed);
        QFETCH(bool, paste);
        QFETCH(QString, after);
        QString shown;
        QString masked;
        // The starting text is put in before the dialog opens, as if it were left from an earlier
        // showing.
        enterCode->Edit1->setText(before);
        script.then([&](QWidget*) {
            QLineEdit* edit = enterCode->Edit1;
            // The dialog opens with its text selected, and a paste would then replace it all.
            // Setting the cursor position drops the selection, so the new text goes in at the
            // caret: in the middle row after 10 of the 50 letters.
            edit->setCursorPosition(caret);
            if (paste) {
                clipboard()->setText(typed);
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            } else {
                typeText(edit, typed);
            }
            // Both forms of the text are read while the dialog is up. Escape then ends the
            // command, so the length rule never gets to judge these long entries and no message
            // box has to be answered.
            shown = edit->text();
            masked = edit->displayText();
            QTest::keyClick(edit, Qt::Key_Escape);
        });
        click("encrypt");
        QCOMPARE(shown, after);
        // Nothing of the passphrase shows; Qt masks each UTF-16 unit, so a character outside the
        // Basic Multilingual Plane shows as two asterisks.
        QCOMPARE(masked, QString(shown.size(), u'*'));
    }

    void passphraseIsRememberedAndSelected()
    {
        // The tests below build on one another: the first click turns this text into an envelope,
        // and the second opens it with the passphrase that the dialog still holds.
        const QString text = QStringLiteral("Meet me\nat noon");
        Main->Memo->setPlainText(text);
        script.passphrase(QStringLiteral("swordfish"));
        click("encrypt");
        QString offered;
        QString selected;
        bool focused = false;
        // Only Return is pressed here. The text comes back only if the remembered passphrase is
        // the one used, so the check on the text covers more than what the edit shows.
        script.then([&](QWidget*) {
            offered = enterCode->Edit1->text();
            selected = enterCode->Edit1->selectedText();
            focused = enterCode->focusWidget() == enterCode->Edit1;
            QTest::keyClick(enterCode->Edit1, Qt::Key_Return);
        });
        click("decrypt");
        QCOMPARE(offered, QStringLiteral("swordfish"));
        QCOMPARE(selected, offered);
        QVERIFY(focused);
        QCOMPARE(memo(), text);

        // A rejected passphrase stays too, and typing replaces it.
        script.passphrase(QStringLiteral("abc")).answer();
        click("encrypt");
        // The typed passphrase must replace the selected "abc". Were it added instead, the key
        // would be "abcswordfish" or the like, and the envelope compared at the end would differ.
        script.then([&](QWidget*) {
            offered = enterCode->Edit1->text();
            QTest::keyClicks(enterCode->Edit1, QStringLiteral("swordfish"));
            QTest::keyClick(enterCode->Edit1, Qt::Key_Return);
        });
        click("encrypt");
        QCOMPARE(offered, QStringLiteral("abc"));
        QCOMPARE(memo(), sealedText("Meet me\r\nat noon", "swordfish"));
    }

    void encryptThenDecrypt_data()
    {
        // The rows hold what a round trip could lose: breaks at either end, tabs, double and
        // trailing spaces, and characters of two, three and four UTF-8 bytes. Qt's toPlainText
        // turns U+00A0 into an ordinary space, so the no-break row fails if the text is read that
        // way. The long row has 600 lines of 22 characters, 13800 bytes once each break is CR LF.
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << "Attack at dawn";
        QTest::newRow("line breaks") << "Dear Bob,\n\nthe key is under the mat.\n-- Alice";
        QTest::newRow("break first and last") << "\nfirst line empty\n";
        QTest::newRow("tabs and spaces") << "\tindented  twice\t ";
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße, 5 € — naïve café ✓ \U0001F511");
        QTest::newRow("no-break space") << QStringLiteral("100\u00A0km");
        QTest::newRow("long") << QStringLiteral("0123456789 abcdefghij\n").repeated(600);
    }

    void encryptThenDecrypt()
    {
        QFETCH(QString, text);
        Main->Memo->setPlainText(text);
        // Whatever is selected, the whole text is sealed.
        QTextCursor cursor = Main->Memo->textCursor();
        // The anchor goes to 1 and the position to 3, which selects two characters. Each row's
        // text is longer than that, so a command that sealed only the selection would give a
        // different envelope.
        cursor.setPosition(1);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        Main->Memo->setTextCursor(cursor);
        script.passphrase(QStringLiteral("secret"));
        click("encrypt");
        // The window's text is sealed as UTF-8 with CR LF line breaks, as any other writer seals it.
        QByteArray crlf = text.toUtf8();
        // The expected bytes are worked out apart from the window's own conversion: "a\nb" becomes
        // "a\r\nb". The same array serves for the envelope and, after decrypting, for the text
        // area's own copy.
        crlf.replace("\n", "\r\n");
        QCOMPARE(memo(), sealedText(crlf, "secret"));
        script.passphrase(QStringLiteral("secret"));
        click("decrypt");
        QCOMPARE(memo(), text);
        // The text area shows a break as one character but hands it out as CR LF. This checks that
        // the decrypted text went in so that reading it again gives the sealed bytes.
        QCOMPARE(Main->Memo->textCopy().chars(), crlf.constData());
    }

    void decryptFindsTheEnvelopeAmidOtherText()
    {
        // There are lines on both sides of the envelope, and the sealed message replaces them too:
        // the result is the whole new text, not a substitution inside the old one.
        Main->Memo->setPlainText(QStringLiteral("Dear Bob,\nhere it is:\n\n") + sealedText("the plan", "secret")
            + QStringLiteral("\n\n-- \nAlice"));
        script.passphrase(QStringLiteral("secret"));
        click("decrypt");
        QCOMPARE(memo(), QStringLiteral("the plan"));
    }

    // An envelope written on a machine with an 8-bit code page opens to Windows-1252, not to
    // replacement characters.
    void decryptShowsEightBitTextAsWindows1252()
    {
        // These bytes are not valid UTF-8, since E9 would need continuation bytes and a space
        // follows it. The bytes 80, 93 and 94 tell Windows-1252 from Latin-1: the first gives the
        // euro sign and curly quotes, the second only control characters.
        Main->Memo->setPlainText(sealedText("Caf\xe9 \x80 5 \x93ok\x94", "secret"));
        script.passphrase(QStringLiteral("secret"));
        click("decrypt");
        QCOMPARE(memo(), QStringLiteral("Café € 5 “ok”"));
    }

    // The result does not look like what was sealed: the user is asked first, and answered Yes,
    // gets what the passphrase opens.
    void decryptUnderAnotherPassphraseAsksThenDeliversWhatItGets()
    {
        // What a wrong key yields is not readable text, so the test says only what the window must
        // not hold: the envelope, which would mean that nothing was delivered, or the message
        // itself.
        const QString envelope = sealedText("Attack at dawn", "secret");
        Main->Memo->setPlainText(envelope);
        script.passphrase(QStringLiteral("not the secret")).answer(QMessageBox::Yes);
        click("decrypt");
        QCOMPARE(script.trail(), QStringList({passphraseDialog, boxOf(qv::msg::openWrongKey)}));
        QVERIFY(memo() != envelope);
        QVERIFY(memo() != QStringLiteral("Attack at dawn"));
    }

    void clearEmptiesTheText()
    {
        Main->Memo->setPlainText(QStringLiteral("something"));
        click("Clear");
        QVERIFY(Main->Memo->isEmpty());
        // Clearing asks no question, so not even a confirmation may have come up.
        QVERIFY(script.seen.isEmpty());
    }

    void copy_data()
    {
        // Anchor and position differ in order between the two selection rows: 2 to 5 and 5 to 2
        // both cover "llo". Equal values mean a bare caret, and then the whole text is copied.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("copied");
        QTest::newRow("selection") << "Hello world" << 2 << 5 << false << "llo";
        QTest::newRow("selection, Ctrl+C") << "Hello world" << 5 << 2 << true << "llo";
        QTest::newRow("nothing selected") << "Hello\nworld" << 4 << 4 << false << "Hello\nworld";
        QTest::newRow("nothing selected, Ctrl+C") << "Hello\nworld" << 7 << 7 << true << "Hello\nworld";
        QTest::newRow("empty text keeps the clipboard") << "" << 0 << 0 << false << "before";
    }

    void copy()
    {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(bool, byKey);
        QFETCH(QString, copied);
        // A known value on the clipboard shows whether the command wrote to it. For the empty text
        // it must still be there afterwards.
        clipboard()->setText(QStringLiteral("before"));
        Main->Memo->setPlainText(text);
        QTextCursor cursor = Main->Memo->textCursor();
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        Main->Memo->setTextCursor(cursor);
        Main->Memo->setFocus();
        if (byKey)
            QTest::keyClick(Main->Memo, Qt::Key_C, Qt::ControlModifier);
        else
            trigger("Copy");
        QCOMPARE(clipboard()->text(), copied);
        // As text only: a rich-text editor pasting it takes none of the window's font.
        if (!text.isEmpty())
            QCOMPARE(clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
        // Copying the whole text must not be done by leaving it all selected, or the next key
        // typed would wipe it. The caret or selection, and its direction, have to be as they were.
        QCOMPARE(Main->Memo->textCursor().anchor(), anchor);
        QCOMPARE(Main->Memo->textCursor().position(), position);
        QCOMPARE(memo(), text);
    }

    // At most 20480 characters from pasting, a line break counting as CR and LF.
    void pasteIsCutToTheLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selected");  // characters selected at the end of the text
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        // With these 20470 characters there is room for 10 more, so 20 pasted ones are cut to 10.
        // Where 5 of 20480 are selected, replacing them frees 5 places and 5 of the 10 go in.
        const QString a = repeated('a', 20470);
        QTest::newRow("fits") << "x" << 0 << "line 1\r\nline 2" << "xline 1\nline 2";
        QTest::newRow("cut to what fits") << a << 0 << repeated('b', 20) << a + repeated('b', 10);
        QTest::newRow("full") << a + repeated('a', 10) << 0 << "b" << a + repeated('a', 10);
        QTest::newRow("selection replaced") << a + repeated('a', 10) << 5 << repeated('b', 10)
                                            << a + repeated('a', 5) + repeated('b', 5);
        // At 20478 characters a break, counted as two, just fills the text and "xyz" is dropped.
        // At 20479 there is room for one: the break is not halved, and the letters after it are
        // not let in to take its place.
        QTest::newRow("break fits") << a + repeated('a', 8) << 0 << "\nxyz" << a + repeated('a', 8) + "\n";
        QTest::newRow("break does not fit") << a + repeated('a', 9) << 0 << "\nxyz" << a + repeated('a', 9);
        // Two places are left and two of the three emoji go in. Each is a pair of UTF-16 units, so
        // a count by units would let in only one.
        QTest::newRow("emoji counts once") << a + repeated('a', 8) << 0 << QStringLiteral("\U0001F511\U0001F511\U0001F511")
                                           << a + repeated('a', 8) + QStringLiteral("\U0001F511\U0001F511");
        QTest::newRow("nothing on the clipboard") << "x" << 0 << "" << "x";
    }

    void pasteIsCutToTheLimit()
    {
        QFETCH(QString, text);
        QFETCH(int, selected);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        // The text, with its last `selected` characters selected.
        const auto start = [&] {
            Main->Memo->setPlainText(text);
            QTextCursor cursor = Main->Memo->textCursor();
            cursor.movePosition(QTextCursor::End);
            // The cursor goes from the end to the left and leaves its anchor there. A count of 0
            // moves nothing, which gives the rows without a selection a plain caret at the end.
            cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, selected);
            Main->Memo->setTextCursor(cursor);
        };
        start();
        // An empty row stands for a clipboard with nothing on it, which is not the same as one
        // holding an empty string, so it is cleared.
        if (pasted.isEmpty())
            clipboard()->clear();
        else
            clipboard()->setText(pasted);
        trigger("Paste");
        QCOMPARE(memo(), after);
        QVERIFY(Main->Memo->length() <= MemoEdit::maxTyped);
        // Ctrl+V in the text area runs the same command.
        start();
        QTest::keyClick(Main->Memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo(), after);
    }

    void typingStopsAtTheLimit()
    {
        // One place is left. Return needs two and is refused, x takes the last one, and y, z and
        // the tab find the text full. The x also shows that a refused key does not block a later
        // one that fits.
        const QString full = repeated('a', MemoEdit::maxTyped - 1);
        Main->Memo->setPlainText(full);
        Main->Memo->moveCursor(QTextCursor::End);
        QTest::keyClick(Main->Memo, Qt::Key_Return);  // a break is two characters: no room
        QTest::keyClicks(Main->Memo, QStringLiteral("xyz"));
        QTest::keyClick(Main->Memo, Qt::Key_Tab);
        QCOMPARE(memo(), full + QStringLiteral("x"));
    }

    void aResultIsPutInWhole()
    {
        // The result is longer than the 20480 characters that pasting allows, and the count given
        // includes the terminator. The limit holds for what the user puts in, not for results, and
        // so the typing that follows adds nothing to a text already over it.
        QByteArray big(30000, 'r');
        qv::deliverResult(big.constData(), qv::Destination::Window, 30001);
        QCOMPARE(memo().size(), 30000);
        Main->Memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(Main->Memo, QStringLiteral("more"));
        QCOMPARE(memo().size(), 30000);
    }

    void deliverToTheWindow_data()
    {
        // A null pointer stands for a command without a result and must leave the window alone.
        // The explicit size 5 is needed for the last row, as QByteArray would otherwise stop at
        // the zero and the row would test nothing.
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("after");
        QTest::newRow("absent buffer") << QByteArray() << true << "before";
        QTest::newRow("text with CR LF") << QByteArray("one\r\ntwo") << false << "one\ntwo";
        QTest::newRow("stops at the first zero") << QByteArray("ab\0cd", 5) << false << "ab";
    }

    void deliverToTheWindow()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, absent);
        QFETCH(QString, after);
        Main->Memo->setPlainText(QStringLiteral("before"));
        // The terminator becomes part of the array, so the size passed below counts it, as for the
        // other results: "one\r\ntwo" is passed as 9.
        buffer.append('\0');
        qv::deliverResult(absent ? nullptr : buffer.constData(), qv::Destination::Window,
            static_cast<std::int32_t>(buffer.size()));
        QCOMPARE(memo(), after);
        QVERIFY(script.seen.isEmpty());
    }

    void deliverToTheClipboard_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("acknowledge");
        QTest::addColumn<int>("answer");  // 0: no box expected
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("after");
        const QByteArray thousand(1000, 'e');
        // The length counts the terminator, so 1000 characters come with 1001. A 0 for the answer
        // can stand for no box because no real button has that value.
        QTest::newRow("no confirmation") << thousand << 1001 << 0 << 0 << false << QString::fromLatin1(thousand);
        QTest::newRow("confirmed") << thousand << 1001 << 1 << int(QMessageBox::Ok) << false << QString::fromLatin1(thousand);
        QTest::newRow("refused") << thousand << 1001 << 1 << int(QMessageBox::Cancel) << false << "before";
        QTest::newRow("opened text is a secret") << QByteArray("plain\ntext") << 11 << 0 << 0 << true << "plain\ntext";
        QTest::newRow("stops at the first zero") << QByteArray("ab\0cd", 5) << 5 << 1 << int(QMessageBox::Ok) << true
                                                 << "ab";
    }

    void deliverToTheClipboard()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, length);
        QFETCH(int, acknowledge);
        QFETCH(int, answer);
        QFETCH(bool, opened);
        QFETCH(QString, after);
        clipboard()->setText(QStringLiteral("before"));
        // This setting decides whether the user is asked before the clipboard is overwritten.
        // Refusing must leave the old contents in place.
        qv::Settings.acknowledgeClipboard = acknowledge;
        buffer.append('\0');
        if (answer != 0)
            script.answer(static_cast<QMessageBox::StandardButton>(answer));
        // The kind of result does not change the text that is copied, only whether it is marked as
        // secret.
        qv::deliverResult(buffer.constData(), qv::Destination::Clipboard, length,
            opened ? qv::ResultKind::Plaintext : qv::ResultKind::Envelope);
        if (answer != 0) {
            // The string length, not the count with its terminator.
            const auto size = static_cast<int>(qstrlen(buffer.constData()));
            QCOMPARE(script.trail(),
                QStringList{QStringLiteral("Confirm Clipboard Operation|About to copy %1 bytes to the clipboard").arg(size)});
            // The indexing relies on the trail check above, which ends the test if the box did not
            // come up.
            QCOMPARE(script.seen[0].icon, QMessageBox::NoIcon);
            QCOMPARE(script.seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        } else {
            QVERIFY(script.seen.isEmpty());
        }
        const QMimeData* data = clipboard()->mimeData();
        QCOMPARE(data->text(), after);
        // The hint is a format that KDE's clipboard manager knows: "secret" asks it to keep the
        // text out of its history. Opened text carries it and an envelope does not; a format that
        // is absent reads as an empty array. After a refusal the clipboard holds the test's own
        // text, so there is nothing to check.
        if (after != u"before")
            QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), opened ? QByteArray("secret") : QByteArray());
    }

    void deliverToAFile_data()
    {
        // A file takes the given count of bytes, zeros included, unlike the window and the
        // clipboard, which stop at the first zero: 5 of the 6 bytes in "ab\0cd\0" are written.
        // Only a count of 0 falls back on the string length, 4 for "text".
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("existing");  // null: no file yet
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("envelope with its zero") << QByteArray("Goodbye! SeeYouLater\0", 21) << 21 << QByteArray()
                                                << QByteArray("Goodbye! SeeYouLater\0", 21);
        QTest::newRow("length 0: the string length") << QByteArray("text") << 0 << QByteArray() << QByteArray("text");
        QTest::newRow("zero bytes inside") << QByteArray("ab\0cd\0", 6) << 5 << QByteArray() << QByteArray("ab\0cd", 5);
        QTest::newRow("replaces a longer file") << QByteArray("0123456789") << 10 << QByteArray(100, 'o')
                                                << QByteArray("0123456789");
    }

    void deliverToAFile()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, length);
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("result.txt"));
        // A null array means that there is no file yet, so the save dialog has nothing to ask
        // about. With a file there, the question whether to replace it is the second dialog seen.
        if (!existing.isNull())
            QVERIFY(writeFile(path, existing));
        script.chooseFile(path);
        if (!existing.isNull())
            script.answer(QMessageBox::Yes);  // the save dialog asks before replacing
        qv::deliverResult(buffer.constData(), qv::Destination::File, length);
        // The old file of 100 bytes is longer than the 10 bytes that replace it, so leftover bytes
        // at its end would show here. The folder listing shows that the write left no second file
        // beside it.
        QCOMPARE(readFile(path), written);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("result.txt")});
        QCOMPARE(script.seen.size(), existing.isNull() ? 1 : 2);
    }

    // Every body line of an envelope, ampersands and their spaces included, shows as one line in
    // the text area with its scroll bar: the forms' narrow face is what makes it fit.
    void envelopeLinesDoNotWrap()
    {
        // Bytes that seal to 30 full body lines with ampersands among them, as ciphertext has.
        QByteArray bytes(57 * 30 - 1, Qt::Uninitialized);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated. Unsigned
        // arithmetic wraps without harm, and the remainder of 95 added to 0x20 keeps each byte
        // within 0x20 to 0x7E, the printable ASCII range: no zero can end the message early.
        quint32 state = 12345;
        for (char& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<char>(0x20 + (state >> 16) % 95);
        }
        const QByteArray envelope = sealed(bytes, "a passphrase");
        // This guards the sample itself: without enough ampersands in the envelope the test would
        // pass and say nothing about them.
        QVERIFY(envelope.count("& ") > 30);
        qv::deliverResult(envelope.constData(), qv::Destination::Window, 0);
        int lines = 0;
        // A block is one line of the text and its layout counts the lines it takes on screen, so a
        // count of 2 means that it wrapped. Each block is brought into view and events are run
        // first, so that its layout is up to date when it is counted.
        for (QTextBlock block = Main->Memo->document()->begin(); block.isValid(); block = block.next()) {
            QTextCursor cursor(block);
            Main->Memo->setTextCursor(cursor);
            Main->Memo->ensureCursorVisible();
            QCoreApplication::processEvents();
            QVERIFY2(block.layout()->lineCount() == 1,
                qPrintable(QStringLiteral("line %1 wraps: %2").arg(block.blockNumber()).arg(block.text())));
            ++lines;
        }
        // The 30 body lines and the tag lines around them make more than 30. A text that was not
        // delivered would have one empty block that does not wrap, and would pass without this
        // check.
        QVERIFY(lines > 30);
    }

    // The open and the save dialog show their detail columns whole: size, kind and date.
    void fileDialogColumnsShowWhole_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("open") << "FileOpen";
        QTest::newRow("save") << "SaveFile";
    }

    void fileDialogColumnsShowWhole()
    {
        QFETCH(QString, dialog);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a plain text file.txt")), QByteArray(1024, 'x')));
        QList<int> shown;
        QList<int> needed;
        script.then([&](QWidget* d) {
            auto* fileDialog = static_cast<QFileDialog*>(d);
            fileDialog->setDirectory(dir.path());
            // The view is looked up by the name Qt gives it in its own file dialog. The folder is
            // read in the background, so its rows are waited for. If the view or the rows are
            // missing, both lists stay empty and the size check after the dialog fails.
            auto* view = fileDialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (view != nullptr && QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; })) {
                // The columns take their widths once the rows and their details are in, which a
                // busy machine gives late: measured until every column shows whole, for 5 s at most
                // (the check below then judges the last measure).
                [[maybe_unused]] const bool settled = QTest::qWaitFor([&] {
                    // Each try starts from empty lists, so that only the last measure is left to
                    // be judged.
                    shown.clear();
                    needed.clear();
                    bool whole = true;
                    // Column 0, the name, is left out, which leaves the three detail columns. The
                    // width needed is the larger of what the cells and the heading ask for. The
                    // cast is there because QTreeView makes sizeHintForColumn protected, while its
                    // base class has it public.
                    for (int column = 1; column < view->header()->count(); ++column) {
                        shown += view->columnWidth(column);
                        needed += std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
                            view->header()->sectionSizeHint(column));
                        whole = whole && shown.back() >= needed.back();
                    }
                    return whole;
                }, 5000);
            }
            // The dialog is closed without a choice, so the open dialog's command ends there and
            // the save dialog writes nothing.
            fileDialog->reject();
        });
        if (dialog == u"FileOpen")
            trigger("EncFile");
        else
            qv::deliverResult("x", qv::Destination::File, 0);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].dialog->objectName(), dialog);
        // The comparison of widths runs over these lists and would pass on empty ones, so their
        // size is checked first.
        QCOMPARE(shown.size(), 3);
        for (int i = 0; i < shown.size(); ++i)
            QVERIFY2(shown[i] >= needed[i], qPrintable(QStringLiteral("column %1: %2 of %3 pixels").arg(i + 1).arg(shown[i]).arg(needed[i])));
    }

    void saveDialogOffersTheLastNameAndCanBeCancelled()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.txt"));
        // The first save gives the dialog a name to remember, and the second one looks for it
        // before cancelling.
        script.chooseFile(first);
        qv::deliverResult("one", qv::Destination::File, 0);
        QString offered;
        script.then([&](QWidget* dialog) {
            // Asking for value(0) gives an empty string when nothing is selected, where indexing
            // an empty list would stop the program. The comparison below then reports it as an
            // ordinary failure.
            offered = static_cast<QFileDialog*>(dialog)->selectedFiles().value(0);
            static_cast<QDialog*>(dialog)->reject();
        });
        Main->Memo->setPlainText(QStringLiteral("kept"));
        qv::deliverResult("two", qv::Destination::File, 0);
        QCOMPARE(offered, first);
        QCOMPARE(readFile(first), QByteArray("one"));
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(script.seen[1].dialog, static_cast<QWidget*>(Main->SaveFile));
        // A cancelled save must not fall back on another destination: the text area and the
        // clipboard are both as before, and the first file still holds "one".
        QCOMPARE(memo(), QStringLiteral("kept"));
        QCOMPARE(clipboard()->text(), QString());
    }

    // A file that cannot be written keeps its old content, and the user is told once.
    void failedWriteLeavesTheOldFile_data()
    {
        // The two faults strike at different moments: one before a byte is written, the other
        // after part of the result is out, when a file written in place would already have lost
        // its old content.
        QTest::addColumn<QString>("fault");
        QTest::newRow("cannot be opened") << "unwritable";
        QTest::newRow("disk full") << "file size limit";
    }

    void failedWriteLeavesTheOldFile()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.txt"));
        const QByteArray old(100, 'o');
        QVERIFY(writeFile(path, old));
        // At 262144 bytes the result is far above the limit of 4096 set below, so the write fails
        // partway.
        const QByteArray result(256 * 1024, 'n');
        // Three dialogs are answered in turn: the save dialog, the question about replacing the
        // file, and the box that reports the failure.
        script.chooseFile(path).answer(QMessageBox::Yes).answer(QMessageBox::Cancel);
        if (fault == u"unwritable") {
            // The permissions are set before the rights are given up, because only the owner or
            // root may change them. The block then ends the unprivileged stretch before access is
            // restored below. When the tests do not run as root, the permissions alone are enough.
            QVERIFY(denyAccess(dir.path(), path));
            Unprivileged unprivileged;
            qv::deliverResult(result.constData(), qv::Destination::File, static_cast<std::int32_t>(result.size()));
        } else {
            // Writes past this size fail as on a full disk.
            FileSizeLimit limit(4096);
            // The limit counts for every file that the process writes, so it is kept to this block
            // and lifted before the checks.
            qv::deliverResult(result.constData(), qv::Destination::File, static_cast<std::int32_t>(result.size()));
        }
        // The folder has to be writable again before it goes out of scope, or QTemporaryDir could
        // not remove what is in it.
        QVERIFY(allowAccess(dir.path(), path));
        // The first two entries are the save dialog and the question about replacing. What is left
        // must be one error box and no second report.
        QCOMPARE(script.trail().mid(2), QStringList{boxOf(qv::msg::writeFailed)});
        QCOMPARE(readFile(path), old);
        // Hidden files are listed too, so a partly written temporary file left beside the old one
        // would be found even if its name begins with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.txt")});
    }

    void helpMenuShowsTheInformationDialogs_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("about") << "aboutQuiet" << "about";
        QTest::newRow("Blowfish") << "aboutBlow" << "aboutBlowfish";
        QTest::newRow("using") << "usingHelpMenu" << "helpUse";
    }

    void helpMenuShowsTheInformationDialogs()
    {
        QFETCH(QString, action);
        QFETCH(QString, dialog);
        // The table is built when the test runs, because these globals point to the forms only
        // once the forms exist.
        const QHash<QString, QWidget*> globals{{QStringLiteral("about"), about},
            {QStringLiteral("aboutBlowfish"), aboutBlowfish}, {QStringLiteral("helpUse"), helpUse}};
        // Each showing needs its own closing step. The second one proves that closing the window
        // hides it and does not destroy it, since the same pointer comes up again.
        for (int showing = 0; showing < 2; ++showing) {
            script.closeWindow();
            trigger(action.toLatin1().constData());
        }
        // The same instance both times.
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(script.seen[0].dialog, globals.value(dialog));
        QCOMPARE(script.seen[1].dialog, globals.value(dialog));
    }

    void settingsButtonShowsTheSettingsDialog()
    {
        script.closeWindow();
        click("butSet");
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].dialog, static_cast<QWidget*>(quietSettings));
    }

    // An error that escapes a handler is shown in the standard error box, and the program goes on.
    void errorInAHandlerIsShownAndTheProgramGoesOn()
    {
        // Text without an envelope makes decrypting fail, and the failure goes to this reporter,
        // which throws in its turn. The error therefore starts inside the button's handler and has
        // nothing in the command to catch it.
        qv::setReporter([](const qv::Failure&) { throw std::runtime_error("the reporter broke"); });
        Main->Memo->setPlainText(QStringLiteral("no envelope here"));
        script.passphrase(QStringLiteral("secret")).answer(QMessageBox::Ok);
        click("decrypt");
        QCOMPARE(script.trail(), QStringList({passphraseDialog, errorCaption + QStringLiteral("|the reporter broke")}));
        QCOMPARE(script.seen[1].icon, QMessageBox::Critical);
        QCOMPARE(script.seen[1].buttons, QMessageBox::Ok);
        QCOMPARE(memo(), QStringLiteral("no envelope here"));

        // The trail of the first part is dropped and a fresh command is run to its end. Encrypting
        // succeeds, so the throwing reporter is not called again, and the right envelope shows
        // that the error left nothing half done.
        script.reset();
        Main->Memo->setPlainText(QStringLiteral("still working"));
        script.passphrase(QStringLiteral("secret"));
        click("encrypt");
        QCOMPARE(memo(), sealedText("still working", "secret"));
    }
};

// The class is declared in a .cpp file, so the code that moc makes for it is included after it.
// Through that code Qt Test finds the private slots by name and pairs each test with its table.
QV_GUI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
