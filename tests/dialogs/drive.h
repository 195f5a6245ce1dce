// Driving the real main window and its dialogs the way a user does: menu items and buttons by
// their names, keys through the window system so that focus, default buttons and modality all
// take part.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QWindow>

#include "forms/Unit1.h"
#include "app/forms.h"

namespace drive {

// A Help menu item (a QAction) or a main window button, by its name: the way a dialog is opened.
inline void open(const QString& opener)
{
    if (auto* action = Main->findChild<QAction*>(opener)) {
        QVERIFY2(action->isEnabled(), qPrintable(opener));
        action->trigger();
        return;
    }
    auto* button = Main->findChild<QPushButton*>(opener);
    QVERIFY2(button != nullptr && button->isEnabled(), qPrintable(opener));
    QTest::mouseClick(button, Qt::LeftButton);
}

// A key as the keyboard delivers it to a window: to its focus widget, through its shortcuts.
inline void key(QWidget* window, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window->windowHandle(), k, modifiers);
}

// Typing and a click on Clear, delivered to the main window through the window system, as a
// user would try while a dialog is up.
inline void pokeTheMainWindow()
{
    QTest::keyClick(Main->windowHandle(), Qt::Key_X);
    auto* clear = Main->findChild<QPushButton*>(QStringLiteral("Clear"));
    QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, {}, clear->mapTo(Main, clear->rect().center()));
}

// What a control shows: a label's text, a group box's title, a button's caption, and for the
// dialog itself its caption.
inline QString shownText(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(w))
        return box->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return w->windowTitle();
}

// Empty when the control has room for all it shows, else what it would need. Word-wrapped labels
// need their height for their width; a group box the room for its caption on its top edge; a
// button the width of its caption (with the check box or radio indicator) and one line of text,
// as its frame may be tighter than the style would choose.
inline QString overflow(const QWidget* w)
{
    const QFontMetrics metrics = w->fontMetrics();
    QSize needed;
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        needed = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
    } else if (auto* box = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        // The caption is drawn clipped to this rectangle, and the rectangle to the box.
        const QRect caption = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const int end = caption.left() + metrics.horizontalAdvance(box->title());
        needed = QSize(end > caption.right() + 1 ? box->width() + 1 : end, metrics.height());
    } else if (auto* button = qobject_cast<const QPushButton*>(w)) {
        needed = QSize(metrics.horizontalAdvance(QString(button->text()).remove(u'&')) + 8, metrics.height());
    } else {
        needed = QSize(w->sizeHint().width(), metrics.height());
    }
    if (needed.width() <= w->width() && needed.height() <= w->height())
        return {};
    return QStringLiteral("%1x%2 shown in %3x%4")
        .arg(needed.width())
        .arg(needed.height())
        .arg(w->width())
        .arg(w->height());
}

// A click where the user clicks a check box or radio button: on its indicator.
inline void clickIndicator(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 1, button->height() / 2));
}

// What one control of an open dialog shows (the dialog's caption for an empty name): its text,
// its parent's name and, when it is cut off, what it would need.
struct Shown {
    bool found = false;
    QString text;
    QString parent;
    QString overflow;
};

inline Shown look(QWidget* dialog, const QString& control)
{
    Shown shown;
    QWidget* w = control.isEmpty() ? dialog : dialog->findChild<QWidget*>(control);
    shown.found = w != nullptr;
    if (w != nullptr) {
        shown.text = shownText(w);
        if (w != dialog) {
            shown.parent = w->parentWidget()->objectName();
            shown.overflow = overflow(w);
        }
    }
    return shown;
}

}  // namespace drive
