// The about box, the cipher note and the usage help, opened from the real main window's Help menu.
#include <QApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/aboutBlow.h"
#include "app/application.h"
#include "app/forms.h"
#include "forms/helpusing.h"
#include "forms/memo.h"
#include "dialogs.h"
#include "drive.h"

namespace {

// Three dialogs are opened from the real main window and examined while they are up: their texts,
// closing keys, modality, icons, size and place. A test first gives script a handler and then
// calls drive::open; the handler copies what it needs from the open dialog into locals and closes
// it, and the checks follow once open has returned. The handler must be set first and must leave
// the dialog closed, or the test cannot go on. dialogOpenedBy ties an action's name to the dialog
// object expected for it, and gives helpUse for a name it does not know, so a further dialog needs
// its own branch.
QDialog* dialogOpenedBy(const QString& action)
{
    if (action == u"aboutQuiet")
        return about;
    if (action == u"aboutBlow")
        return aboutBlowfish;
    return helpUse;
}

}  // namespace

// Qt Test runs the private slots as tests, apart from init, cleanup and the _data slots; a slot
// named x_data fills the table whose rows are fed to x one at a time. The script member is shared
// by all the rows.
class InformationDialogsTest : public QObject {
    Q_OBJECT

    DialogScript script;

private slots:
    // Runs before each row, not once per function, so that no row depends on the script, the memo
    // text or the active window that the one before it left behind.
    void init()
    {
        script.reset();
        Main->Memo->clear();
        Main->activateWindow();
        // Activation is up to the window system and takes effect later, so the row waits for it;
        // keys sent too early could miss their window.
        QVERIFY(QTest::qWaitForWindowActive(Main));
    }

    // Runs after each row, failed ones too, so a row whose comparisons happen to hold still fails
    // if its dialog did not appear.
    void cleanup() { QVERIFY2(script.done(), "a dialog that the test expected never came up"); }

    // Each control shows its text, whole, where it belongs. Fixed texts are compared exactly; the
    // credits, whose wording is ours, by the role they must fill (a pattern).
    void texts_data()
    {
        // The names and types here must match the QFETCH lines in texts(), which look the columns
        // up by name when the test runs.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("control");  // empty: the dialog's caption
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("pattern");

        const QString a = QStringLiteral("aboutQuiet");
        // An empty control makes drive::look take the dialog itself, for which it fills in no
        // parent and no overflow, hence the empty parent here.
        QTest::newRow("about caption") << a << "" << "" << "About quietVault" << false;
        QTest::newRow("about ProductName") << a << "ProductName" << "Panel1" << "quietVault for Win32" << false;
        QTest::newRow("about Version") << a << "Version" << "Panel1" << "Version 2.5" << false;
        QTest::newRow("about Copyright") << a << "Copyright" << "Panel1" << R"((©|\(C\)|Copyright).*\b\d{4}\b)" << true;
        // Anchored at both ends, so the whole text must stand in parentheses and start with a
        // character that is not a space: "(a)" matches, "()" and "( a)" do not.
        QTest::newRow("about Comments") << a << "Comments" << "Panel1" << R"(^\(\S.*\)$)" << true;
        QTest::newRow("about Label1")
            << a << "Label1" << "Panel1"
            << "\"Is something wrong or right when it's easier to write for PalmOS than Win32?\"" << false;
        // The button sits on the dialog itself, whose object name is "about", and not on Panel1
        // like the labels.
        QTest::newRow("about OKButton") << a << "OKButton" << "about" << "OK" << false;

        const QString b = QStringLiteral("aboutBlow");
        QTest::newRow("cipher caption") << b << "" << "" << "About Blowfish Encryption" << false;
        QTest::newRow("cipher Label1") << b << "Label1" << "aboutBlowfish" << "[Tt]hank" << true;
        QTest::newRow("cipher Label2") << b << "Label2" << "aboutBlowfish" << R"((©|\(C\)|Copyright).*\b\d{4}\b)" << true;
        QTest::newRow("cipher Label4") << b << "Label4" << "aboutBlowfish" << "About The Blowfish Encryption Algorithm"
                                       << false;
        // The dot does not match a line break by default, so the word and the four-digit number
        // must stand on one line of the text.
        QTest::newRow("cipher Label3") << b << "Label3" << "aboutBlowfish" << R"(design.*\b\d{4}\b)" << true;
        QTest::newRow("cipher Label5") << b << "Label5" << "aboutBlowfish" << "presented.*published" << true;
        QTest::newRow("cipher OKbutton") << b << "OKbutton" << "aboutBlowfish" << "OK" << false;

        // Names such as Label1 recur from dialog to dialog; the search covers only the children of
        // the open dialog, so they do not clash.
        const QString h = QStringLiteral("usingHelpMenu");
        QTest::newRow("help caption") << h << "" << "" << "Using quietVault" << false;
        QTest::newRow("help GroupBox3") << h << "GroupBox3" << "helpUse" << "Using the Clipboard" << false;
        // The expected parent is the group box and not the dialog, so a text standing under the
        // wrong heading fails even when its wording is right.
        QTest::newRow("help Label1")
            << h << "Label1" << "GroupBox3"
            << "The clipboard automatically copies the entire text window into the clipboard, so you don't have to "
               "select the entire text before choosing Edit-Copy. Or you can select and copy as normal."
            << false;
        QTest::newRow("help GroupBox2") << h << "GroupBox2" << "helpUse" << "Decrypting A Message" << false;
        QTest::newRow("help Label2")
            << h << "Label2" << "GroupBox2"
            << "To decrypt a message simply paste the entire message into the text window. It is not necessary to "
               "strip-out the encrypted message; quietVault does this for you. This also means you can put "
               "information about the contents of the message in cleartext."
            << false;
        QTest::newRow("help Label4")
            << h << "Label4" << "GroupBox2"
            << "You can then press \"Decrypt\" and enter the encryption code. The actual message will replace the "
               "encrypted message."
            << false;
        QTest::newRow("help GroupBox1") << h << "GroupBox1" << "helpUse" << "Encrypting A Message" << false;
        QTest::newRow("help Label3")
            << h << "Label3" << "GroupBox1"
            << "To encrypt a message, simply paste or type in the message and press \"Encrypt\". The message will be "
               "replaced by an encrypted version of the message, which can then be copied into the clipboard."
            << false;
        QTest::newRow("help GroupBox4") << h << "GroupBox4" << "helpUse" << "quietVault's Motivation" << false;
        // Two spaces after "for", as the help has always read.
        QTest::newRow("help Label5")
            << h << "Label5" << "GroupBox4"
            << "The motivation for  quietVault was simple - to produce a small enough encryption utility that it could "
               "fit on a floppy disk, and be brought into areas where installation of software is not practicable."
            << false;
        QTest::newRow("help Label6")
            << h << "Label6" << "GroupBox4"
            << "The other motivation was to enable the encryption to work on systems that block attachments, and "
               "without plugins; hence the conversion of the encrypted data into all those funny characters. Experts "
               "call this \"uuencoding\"."
            << false;
        QTest::newRow("help Button1") << h << "Button1" << "helpUse" << "OK" << false;
    }

    void texts()
    {
        QFETCH(QString, action);
        QFETCH(QString, control);
        QFETCH(QString, parent);
        QFETCH(QString, expected);
        QFETCH(bool, pattern);

        // Filled through a reference from inside the handler, so it has to be declared before it
        // and outlive the opening.
        drive::Shown shown;
        script.then([&](QWidget* dialog) {
            // The text and the room for it are read before the close, while the dialog is laid out
            // on the screen.
            shown = drive::look(dialog, control);
            dialog->close();
        });
        drive::open(action);
        // Comes before seen[0] is read: a failed QCOMPARE returns from the test, so the index is
        // valid from here on.
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].dialog, static_cast<QWidget*>(dialogOpenedBy(action)));
        // Checked before the text, so that a renamed or removed control is reported by its name
        // and not as an empty text.
        QVERIFY2(shown.found, qPrintable(control));
        // A pattern may match anywhere in the text unless it carries its own anchors, so
        // "[Tt]hank" accepts any sentence with that word in it.
        if (pattern)
            QVERIFY2(QRegularExpression(expected).match(shown.text).hasMatch(), qPrintable(shown.text));
        else
            QCOMPARE(shown.text, expected);
        QCOMPARE(shown.parent, parent);
        QVERIFY2(shown.overflow.isEmpty(), qPrintable(control + QStringLiteral(" is cut off: ") + shown.overflow));
    }

    // Enter closes a dialog through its OK button, the close box closes it, Esc does nothing since
    // none has a cancel button. A second opening shows the same dialog and behaves the same.
    void closingKeys_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("okButton");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("result");

        const struct {
            const char* action;
            const char* ok;
        } dialogs[] = {{"aboutQuiet", "OKButton"}, {"aboutBlow", "OKbutton"}, {"usingHelpMenu", "Button1"}};
        // Three dialogs with four ways of closing give twelve rows. Return and the keypad's Enter
        // are separate key codes in Qt, so each has a row.
        for (const auto& d : dialogs) {
            QTest::addRow("%s, Enter", d.action) << d.action << "Return" << d.ok << true << int(QDialog::Accepted);
            QTest::addRow("%s, keypad Enter", d.action) << d.action << "Enter" << d.ok << true << int(QDialog::Accepted);
            QTest::addRow("%s, close box", d.action) << d.action << "close box" << d.ok << true << int(QDialog::Rejected);
            // Esc leaves the dialog open, so the result comes from the handler's own close(),
            // which rejects the dialog just as the close box does.
            QTest::addRow("%s, Esc", d.action) << d.action << "Escape" << d.ok << false << int(QDialog::Rejected);
        }
    }

    void closingKeys()
    {
        QFETCH(QString, action);
        QFETCH(QString, how);
        QFETCH(QString, okButton);
        QFETCH(bool, closes);
        QFETCH(int, result);

        QDialog* dialog = dialogOpenedBy(action);
        auto* ok = dialog->findChild<QPushButton*>(okButton);
        QVERIFY(ok != nullptr);
        // Watches the button over both openings, which tells a key that goes through OK from one
        // that closes the dialog by another way.
        QSignalSpy okClicked(ok, &QAbstractButton::clicked);
        const bool pressesOk = how == u"Return" || how == u"Enter";

        bool closed[2] = {false, false};
        // Each turn writes its own flag through the reference: closed[0] for the first opening,
        // closed[1] for the second. The handler uses that reference during drive::open, within the
        // same turn.
        for (bool& closedByIt : closed) {
            script.then([&](QWidget* shown) {
                if (how == u"close box")
                    shown->close();
                else
                    drive::key(shown, how == u"Return" ? Qt::Key_Return : how == u"Enter" ? Qt::Key_Enter : Qt::Key_Escape);
                // Read straight after the key and before the fallback close below, which would
                // otherwise make Esc look as if it had closed the dialog.
                closedByIt = !shown->isVisible();
                if (shown->isVisible())
                    shown->close();  // so that the test goes on
            });
            drive::open(action);
        }
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(script.seen[0].dialog, static_cast<QWidget*>(dialog));
        // The same object as in the first opening: the dialog is shown again, not built anew.
        QCOMPARE(script.seen[1].dialog, static_cast<QWidget*>(dialog));
        QCOMPARE(closed[0], closes);
        QCOMPARE(closed[1], closes);
        // One click per opening makes 2 for Return and Enter; the close box and Esc must not touch
        // the button, so they leave 0.
        QCOMPARE(okClicked.count(), pressesOk ? 2 : 0);
        // This is the result of the second opening, since the dialog keeps only the latest one.
        QCOMPARE(dialog->result(), result);
        QVERIFY(!dialog->isVisible());
    }

    // While a dialog is up, typing into the main window and clicking its buttons do nothing.
    void mainWindowTakesNoInputWhileOpen_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("about") << "aboutQuiet";
        QTest::newRow("cipher") << "aboutBlow";
        QTest::newRow("help") << "usingHelpMenu";
    }

    void mainWindowTakesNoInputWhileOpen()
    {
        QFETCH(QString, action);
        const QString text = QStringLiteral("left alone");
        Main->Memo->setPlainText(text);
        // With the focus in the memo, a key that got past the dialog would land in the text and
        // show up in the comparison.
        Main->Memo->setFocus();
        QString whileOpen;
        script.then([&](QWidget* dialog) {
            drive::pokeTheMainWindow();
            // Read while the dialog is still up; the comparison after it has closed also catches
            // input that was held back and delivered late.
            whileOpen = Main->Memo->toPlainText();
            dialog->close();
        });
        drive::open(action);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(whileOpen, text);
        QCOMPARE(Main->Memo->toPlainText(), text);
    }

    // The about box and the cipher note show their shared icon; the usage help none at all, not
    // even the main window's.
    void windowIcons_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("about") << "aboutQuiet" << true;
        QTest::newRow("cipher") << "aboutBlow" << true;
        QTest::newRow("help") << "usingHelpMenu" << false;
    }

    void windowIcons()
    {
        QFETCH(QString, action);
        QFETCH(bool, hasIcon);
        // Both start as false, which is also what the usage help expects, so for that row it is
        // cleanup() that shows the dialog came up at all.
        bool widgetIcon = false;
        bool windowIcon = false;
        script.then([&](QWidget* dialog) {
            // With no icon set, Qt hands back the application's icon, so a null icon means there
            // is none to fall back on either.
            widgetIcon = !dialog->windowIcon().isNull();
            // The native window keeps an icon separately from the widget and is what the desktop
            // shows, so both are checked. The handle is read while the dialog is up, when it is
            // sure to exist.
            windowIcon = !dialog->windowHandle()->icon().isNull();
            dialog->close();
        });
        drive::open(action);
        QCOMPARE(widgetIcon, hasIcon);
        QCOMPARE(windowIcon, hasIcon);
    }

    // Each dialog has its size, which the user cannot change, and stands in the middle of the
    // screen, not over the main window.
    void fixedAndCentred_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QSize>("clientSize");
        // These sizes are without the window frame, as QWidget::size() gives them.
        QTest::newRow("about") << "aboutQuiet" << QSize(415, 200);
        QTest::newRow("cipher") << "aboutBlow" << QSize(392, 212);
        // 26 pixels higher than it was first drawn, for the two lines that its texts need more in
        // the desktop's sans-serif than in the narrower font of the original layout.
        QTest::newRow("help") << "usingHelpMenu" << QSize(480, 426);
    }

    // Equal minimum and maximum sizes are what keep the user from resizing the dialog. The main
    // window is moved close to the corner first, so a dialog centred over it would stand clearly
    // away from the middle of the screen.
    void fixedAndCentred()
    {
        QFETCH(QString, action);
        QFETCH(QSize, clientSize);
        QRect frame;
        QSize client;
        QSize minimum;
        QSize maximum;
        QRect screen;
        script.then([&](QWidget* dialog) {
            // The frame is measured and not the client area, so the title bar counts when the
            // dialog's middle is found.
            frame = dialog->frameGeometry();
            client = dialog->size();
            minimum = dialog->minimumSize();
            maximum = dialog->maximumSize();
            // The available geometry leaves out panels and task bars, so the middle meant here may
            // differ from that of the full screen.
            screen = dialog->screen()->availableGeometry();
            dialog->close();
        });
        // From wherever the main window stands.
        Main->move(10, 10);
        drive::open(action);
        QCOMPARE(client, clientSize);
        QCOMPARE(minimum, clientSize);
        QCOMPARE(maximum, clientSize);
        // One pixel of slack covers the whole-number rounding of QRect::center(). On a screen from
        // 0 to 1919 the centre is 959; a frame 415 wide at x = 752 ends at 1166 and has its centre
        // at 959, at 753 it still passes with 960, at 754 it fails.
        QVERIFY2(qAbs(frame.center().x() - screen.center().x()) <= 1 && qAbs(frame.center().y() - screen.center().y()) <= 1,
                 qPrintable(QStringLiteral("at %1,%2").arg(frame.x()).arg(frame.y())));
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file;
// it must come after the class, and without it the test would not link.
QV_GUI_TEST_MAIN(InformationDialogsTest)
#include "information_dialogs_test.moc"
