// The settings dialog, opened with the real main window's Settings button: only OK stores, every
// other way out sets the controls back to what is stored.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "forms/Unit1.h"
#include "app/application.h"
#include "app/forms.h"
#include "forms/memo.h"
#include "dialogs.h"
#include "drive.h"
#include "results/radioGroup.h"
#include "seal/settings.h"
#include "results/settingsForm.h"

namespace {

using qv::Destination;

// The three settings, or what the dialog's three controls show.
struct Choice {
    int encryption = 0;
    int decryption = 0;
    bool acknowledge = false;
    bool operator==(const Choice&) const = default;
};

QString describe(const Choice& c)
{
    return QStringLiteral("ED %1, DS %2, AckClip %3").arg(c.encryption).arg(c.decryption).arg(c.acknowledge);
}

Choice stored()
{
    return {static_cast<int>(qv::Settings.encryptionDestination), static_cast<int>(qv::Settings.decryptionDestination),
            qv::Settings.acknowledgeClipboard != 0};
}

Choice shown()
{
    return {quietSettings->ED->itemIndex(), quietSettings->DS->itemIndex(), quietSettings->AckClip->isChecked()};
}

// The state a previous OK leaves: these settings, and the controls showing them.
void storeBefore(const Choice& c)
{
    qv::Settings.encryptionDestination = static_cast<Destination>(c.encryption);
    qv::Settings.decryptionDestination = static_cast<Destination>(c.decryption);
    qv::Settings.acknowledgeClipboard = c.acknowledge ? 1 : 0;
    quietSettings->ED->setItemIndex(c.encryption);
    quietSettings->DS->setItemIndex(c.decryption);
    quietSettings->AckClip->setChecked(c.acknowledge);
}

// Chooses in the dialog with the mouse, as the user does.
void choose(const Choice& c)
{
    drive::clickIndicator(quietSettings->ED->item(c.encryption));
    drive::clickIndicator(quietSettings->DS->item(c.decryption));
    if (quietSettings->AckClip->isChecked() != c.acknowledge)
        drive::clickIndicator(quietSettings->AckClip);
}

#define QCOMPARE_CHOICE(actual, expected) QVERIFY2((actual) == (expected), qPrintable(describe(actual) + " where " + describe(expected) + " was expected"))

}  // namespace

Q_DECLARE_METATYPE(Choice)

class SettingsDialogTest : public QObject {
    Q_OBJECT

    DialogScript script;

    // Opens the dialog once more and reads what it shows, then closes it with the close box.
    Choice nextOpeningShows()
    {
        Choice seen;
        script.then([&](QWidget* dialog) {
            seen = shown();
            dialog->close();
        });
        drive::open(QStringLiteral("butSet"));
        return seen;
    }

private slots:
    void init()
    {
        script.reset();
        Main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Main));
    }

    // Back to the state of a fresh start for the next test; the first test sees the real one.
    void cleanup()
    {
        QVERIFY2(script.done(), "a dialog that the test expected never came up");
        storeBefore({});
    }

    // Declared first, so that it runs on the dialog as start-up made it.
    void rightAfterStartUp()
    {
        QCOMPARE_CHOICE(stored(), Choice{});
        QString encryptionItem;
        QString decryptionItem;
        Choice seen;
        script.then([&](QWidget* dialog) {
            seen = shown();
            if (QAbstractButton* b = quietSettings->ED->item(quietSettings->ED->itemIndex()))
                encryptionItem = b->text();
            if (QAbstractButton* b = quietSettings->DS->item(quietSettings->DS->itemIndex()))
                decryptionItem = b->text();
            dialog->close();
        });
        drive::open(QStringLiteral("butSet"));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].dialog, static_cast<QWidget*>(quietSettings));
        QCOMPARE_CHOICE(seen, Choice{});
        QCOMPARE(encryptionItem, QStringLiteral("Window"));
        QCOMPARE(decryptionItem, QStringLiteral("Window"));
    }

    // What each control shows, whole.
    void texts_data()
    {
        QTest::addColumn<QString>("control");  // empty: the dialog's caption
        QTest::addColumn<QString>("expected");
        QTest::newRow("caption") << "" << "quietVault Settings";
        QTest::newRow("ED") << "ED" << "Encryption Destination ";
        QTest::newRow("DS") << "DS" << "Decryption Destination";
        QTest::newRow("AckClip") << "AckClip" << "Acknowledge Clipboard Pasting";
        QTest::newRow("Button1") << "Button1" << "&OK";
        QTest::newRow("Button2") << "Button2" << "&Cancel";
        const char* items[] = {"Window", "Clipboard", "File"};
        for (int i = 0; i < 3; ++i) {
            QTest::addRow("ED item %d", i) << QStringLiteral("ED%1").arg(i) << items[i];
            QTest::addRow("DS item %d", i) << QStringLiteral("DS%1").arg(i) << items[i];
        }
    }

    void texts()
    {
        QFETCH(QString, control);
        QFETCH(QString, expected);
        drive::Shown shown;
        script.then([&](QWidget* dialog) {
            shown = drive::look(dialog, control);
            dialog->close();
        });
        drive::open(QStringLiteral("butSet"));
        QVERIFY2(shown.found, qPrintable(control));
        QCOMPARE(shown.text, expected);
        QVERIFY2(shown.overflow.isEmpty(), qPrintable(control + QStringLiteral(" is cut off: ") + shown.overflow));
    }

    // OK stores what the controls show, and the next opening shows it again.
    void okStores_data()
    {
        QTest::addColumn<Choice>("before");
        QTest::addColumn<Choice>("chosen");
        QTest::addColumn<QString>("how");
        QTest::newRow("nothing changed, fresh") << Choice{} << Choice{} << "click";
        QTest::newRow("nothing changed, stored before") << Choice{1, 2, true} << Choice{1, 2, true} << "click";
        QTest::newRow("sealed to the clipboard, opened to the window") << Choice{} << Choice{1, 0, false} << "click";
        QTest::newRow("opened to a file") << Choice{} << Choice{0, 2, false} << "click";
        QTest::newRow("everything changed") << Choice{2, 1, true} << Choice{1, 2, false} << "click";
        QTest::newRow("acknowledge only, by Alt+O") << Choice{} << Choice{0, 0, true} << "Alt+O";
    }

    void okStores()
    {
        QFETCH(Choice, before);
        QFETCH(Choice, chosen);
        QFETCH(QString, how);
        storeBefore(before);
        Choice storedWhileOpen;
        script.then([&](QWidget* dialog) {
            choose(chosen);
            storedWhileOpen = stored();
            if (how == u"click")
                QTest::mouseClick(quietSettings->Button1, Qt::LeftButton);
            else
                drive::key(dialog, Qt::Key_O, Qt::AltModifier);
        });
        drive::open(QStringLiteral("butSet"));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE_CHOICE(storedWhileOpen, before);  // nothing is stored before OK
        QCOMPARE_CHOICE(stored(), chosen);
        QCOMPARE(quietSettings->result(), int(QDialog::Accepted));
        QVERIFY(!quietSettings->isVisible());
        QCOMPARE_CHOICE(nextOpeningShows(), chosen);
    }

    // Cancel, its access key and the close box store nothing and set the controls back, so that
    // the next opening shows what is stored, not the abandoned choice. Esc does not close at all.
    void leavingWithoutOk_data()
    {
        QTest::addColumn<Choice>("before");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("staysOpen");
        for (const Choice& before : {Choice{}, Choice{2, 1, true}}) {
            const QByteArray from = before == Choice{} ? "fresh" : "stored before";
            QTest::addRow("Cancel, %s", from.constData()) << before << "Cancel" << false;
            QTest::addRow("Alt+C, %s", from.constData()) << before << "Alt+C" << false;
            QTest::addRow("close box, %s", from.constData()) << before << "close box" << false;
            QTest::addRow("Esc, %s", from.constData()) << before << "Escape" << true;
        }
    }

    void leavingWithoutOk()
    {
        QFETCH(Choice, before);
        QFETCH(QString, how);
        QFETCH(bool, staysOpen);
        storeBefore(before);
        // Every control away from what is stored: "File" where it is not already chosen.
        const Choice other{before.encryption == 2 ? 0 : 2, before.decryption == 2 ? 0 : 2, !before.acknowledge};
        bool openAfterKey = false;
        Choice storedAfterKey;
        script.then([&](QWidget* dialog) {
            choose(other);
            if (how == u"Cancel")
                QTest::mouseClick(quietSettings->Button2, Qt::LeftButton);
            else if (how == u"Alt+C")
                drive::key(dialog, Qt::Key_C, Qt::AltModifier);
            else if (how == u"close box")
                dialog->close();
            else
                drive::key(dialog, Qt::Key_Escape);
            // An access key clicks its button a moment later, as a visible press. A dialog that is
            // to close gets as long as a busy machine needs; one that stays is watched for 500 ms.
            openAfterKey = !QTest::qWaitFor([&] { return !dialog->isVisible(); }, staysOpen ? 500 : 10000);
            storedAfterKey = stored();
            if (dialog->isVisible())
                dialog->close();  // so that the test goes on
        });
        drive::open(QStringLiteral("butSet"));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(openAfterKey, staysOpen);
        QCOMPARE_CHOICE(storedAfterKey, before);
        QCOMPARE_CHOICE(stored(), before);
        QCOMPARE_CHOICE(shown(), before);
        QCOMPARE_CHOICE(nextOpeningShows(), before);
    }

    // Enter presses OK wherever the focus is, except on Cancel, which it presses instead.
    void enter_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("stores");
        QTest::newRow("on an Encryption Destination item") << "ED1" << true;
        QTest::newRow("on AckClip") << "AckClip" << true;
        QTest::newRow("on OK") << "Button1" << true;
        QTest::newRow("on Cancel") << "Button2" << false;
        QTest::newRow("on a Decryption Destination item") << "DS2" << true;
    }

    void enter()
    {
        QFETCH(QString, focus);
        QFETCH(bool, stores);
        const Choice chosen{1, 2, true};
        bool focused = false;
        bool openAfterKey = true;
        script.then([&](QWidget* dialog) {
            choose(chosen);
            auto* target = dialog->findChild<QWidget*>(focus);
            target->setFocus(Qt::TabFocusReason);
            focused = QApplication::focusWidget() == target;
            drive::key(dialog, Qt::Key_Return);
            openAfterKey = dialog->isVisible();
            if (dialog->isVisible())
                dialog->close();  // so that the test goes on
        });
        drive::open(QStringLiteral("butSet"));
        QVERIFY2(focused, qPrintable(focus));
        QVERIFY(!openAfterKey);
        QCOMPARE_CHOICE(stored(), stores ? chosen : Choice{});
        QCOMPARE_CHOICE(nextOpeningShows(), stored());
    }

    // Whatever is chosen, the main window takes no input while the dialog is up.
    void mainWindowTakesNoInputWhileOpen()
    {
        const QString text = QStringLiteral("left alone");
        Main->Memo->setPlainText(text);
        Main->Memo->setFocus();
        QString whileOpen;
        script.then([&](QWidget* dialog) {
            drive::pokeTheMainWindow();
            whileOpen = Main->Memo->toPlainText();
            dialog->close();
        });
        drive::open(QStringLiteral("butSet"));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(whileOpen, text);
        QCOMPARE(Main->Memo->toPlainText(), text);
    }

    // The dialog stands at its own place with its outer size, wherever the main window is, and
    // unlike the information dialogs the user may resize it.
    void placeAndSize()
    {
        QRect frame;
        bool resizable = false;
        script.then([&](QWidget* dialog) {
            frame = dialog->frameGeometry();
            resizable = dialog->minimumSize() != dialog->maximumSize();
            dialog->close();
        });
        Main->move(300, 200);
        drive::open(QStringLiteral("butSet"));
        QCOMPARE(frame.topLeft(), QPoint(225, 157));
        QCOMPARE(frame.size(), QSize(298, 163));
        QVERIFY(resizable);
    }
};

QV_GUI_TEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
