/*
 * Drives the program's dialogs for GUI tests through an application-wide event filter and a queue
 * of steps. When a modal window or a progress dialog is shown, the filter schedules act(), which
 * records a modal dialog and hands it the front step; the step-making methods only queue closures
 * through then(). A command blocks in its dialogs' event loops, so its steps have to be queued
 * before click() or trigger() starts it. The helpers reach the forms through the globals Main and
 * enterCode, and resetProgram() puts that shared state back.
 */
#include "dialogs.h"

#include <QAction>
#include <QApplication>
#include <QTextDocument>
#include <QWindow>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTest>
#include <QTimer>

#include "forms/Unit1.h"
#include "app/forms.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "results/deliver.h"
#include "seal/settings.h"

DialogScript::DialogScript() { qApp->installEventFilter(this); }

DialogScript::~DialogScript() { qApp->removeEventFilter(this); }

void DialogScript::reset()
{
    steps_.clear();
    seen.clear();
    // A test's callback may capture its locals by reference, so it must not outlive that test.
    onProgress = nullptr;
    progressShown = 0;
}

DialogScript& DialogScript::then(Step step)
{
    steps_.push_back(std::move(step));
    return *this;
}

bool DialogScript::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // The progress dialog is not modal: the main window must still hear its close box.
        if (widget->isWindow() && (widget->isModal() || qobject_cast<QProgressDialog*>(widget) != nullptr)) {
            // The dialog may be destroyed before the timer fires; the guarded pointer is then null
            // and act() returns early.
            QPointer<QWidget> dialog(widget);
            // Once its own event loop runs.
            QTimer::singleShot(0, this, [this, dialog] { act(dialog); });
        }
    }
    // The filter only watches: the show event still reaches its widget.
    return false;
}

void DialogScript::act(QPointer<QWidget> dialog)
{
    if (dialog == nullptr || !dialog->isVisible())
        return;
    if (auto* progress = qobject_cast<QProgressDialog*>(dialog.data())) {
        ++progressShown;
        if (onProgress)
            onProgress(progress);
        // Returns before the queue is touched, so a slow run that shows progress uses up no step
        // and adds nothing to the trail.
        return;
    }
    if (steps_.empty()) {
        // Not expected: recorded, so the test's trail shows it, and closed so nothing hangs.
        Seen s = record(dialog);
        s.title.prepend(QStringLiteral("UNEXPECTED "));
        seen += s;
        if (auto* box = qobject_cast<QMessageBox*>(dialog.data()))
            box->done(QMessageBox::Cancel);
        else if (auto* d = qobject_cast<QDialog*>(dialog.data()))
            d->done(QDialog::Rejected);
        return;
    }
    // Taken off the queue before it runs, because a step can open another dialog whose act() runs
    // inside this one. With chooseFile(target).answer(Yes), Enter in the save dialog brings up the
    // replace question, which must find answer(Yes) in front.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    seen += record(dialog);
    step(dialog);
}

Seen record(QWidget* dialog)
{
    Seen s;
    s.title = dialog->windowTitle();
    // Kept so tests can compare which dialog it was.
    s.dialog = dialog;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        s.text = box->text();
        s.detail = box->informativeText();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
    }
    return s;
}

QStringList DialogScript::trail() const
{
    QStringList lines;
    for (const Seen& s : seen)
        lines += s.text.isEmpty() ? s.title : s.title + u'|' + s.text;
    return lines;
}

QString boxOf(const qv::Failure& failure)
{
    // Lengths come from size(), so the text needs no terminating zero.
    return QString::fromUtf8(failure.caption.data(), static_cast<qsizetype>(failure.caption.size())) + u'|'
        + QString::fromUtf8(failure.text.data(), static_cast<qsizetype>(failure.text.size()));
}

// toPlainText() would turn no-break spaces into spaces.
QString memo() { return Main->Memo->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'); }

void click(const char* button)
{
    auto* found = Main->findChild<QPushButton*>(QString::fromLatin1(button));
    // On failure this returns from the helper only; the calling test runs on to its next line.
    QVERIFY2(found != nullptr && found->isEnabled(), button);
    QTest::mouseClick(found, Qt::LeftButton);
}

void trigger(const char* action)
{
    auto* found = Main->findChild<QAction*>(QString::fromLatin1(action));
    QVERIFY2(found != nullptr && found->isEnabled(), action);
    found->trigger();
}

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

void activateMain()
{
    Main->activateWindow();
    Main->windowHandle()->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), Main->windowHandle());
    QVERIFY(QTest::qWaitForWindowActive(Main));
}

void resetProgram(DialogScript& script)
{
    qv::Settings = {};
    // Failures come up as message boxes, so the script answers them and the trail lists them.
    qv::setReporter([](const qv::Failure& failure) { qv::messageBox(failure); });
    script.reset();
    Main->Memo->clear();
    enterCode->Edit1->clear();
    clipboard()->clear();
    activateMain();
}

void typeText(QWidget* widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() < 0x80) {
            QTest::keyClick(widget, text[i].toLatin1());
            continue;
        }
        // QTest maps only ASCII to keys; anything else comes as the text of an unnamed key.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
        // A surrogate pair at index 3 goes out as one key: n is 2, i becomes 4, and the loop moves
        // on to 5.
        i += n - 1;
    }
}

DialogScript& DialogScript::passphrase(const QString& typed)
{
    // Captured by value, since the step runs long after the caller's string may be gone.
    return then([typed](QWidget*) {
        if (!typed.isEmpty())
            typeText(enterCode->Edit1, typed);
        else
            QTest::keyClick(enterCode->Edit1, Qt::Key_Backspace);  // clears the selected text
        QTest::keyClick(enterCode->Edit1, Qt::Key_Return);
    });
}

DialogScript& DialogScript::enter()
{
    return then([](QWidget*) { QTest::keyClick(enterCode->Edit1, Qt::Key_Return); });
}

DialogScript& DialogScript::cancelPassphrase(const QString& how, const QString& typed)
{
    return then([how, typed](QWidget* dialog) {
        // An empty string sends no keys, so the field keeps what it holds.
        typeText(enterCode->Edit1, typed);
        if (how == u"escape")
            QTest::keyClick(enterCode->Edit1, Qt::Key_Escape);
        else if (how == u"cancel")
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
        else
            dialog->close();
    });
}

DialogScript& DialogScript::answer(QMessageBox::StandardButton button)
{
    return then([button](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        // A wrong dialog or a missing button is rejected rather than left open, which would hang
        // the command.
        if (box == nullptr || box->button(button) == nullptr) {
            static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            return;
        }
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
}

DialogScript& DialogScript::chooseFile(const QString& path)
{
    return then([path](QWidget* dialog) {
        // This is the name field of Qt's own file dialog, found by its object name; without it the
        // dialog is rejected.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            return;
        }
        // Through the dialog, which also drops the name offered last time from the list's
        // selection, as typing does; setting the edit's text alone would leave that one chosen.
        static_cast<QFileDialog*>(dialog)->selectFile(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
}

DialogScript& DialogScript::cancelFile()
{
    return then([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
}

DialogScript& DialogScript::closeWindow()
{
    return then([](QWidget* dialog) { dialog->close(); });
}
