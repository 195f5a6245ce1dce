/*
 * Keeps a column of radio buttons in step with a button group whose ids are the item positions, so
 * renaming and selecting both look buttons up by position.
 */
#include "results/radioGroup.h"

#include <QRadioButton>
#include <QVBoxLayout>

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent)
{
    // Items share the height below the caption evenly, as a small fixed form wants.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(0);
}

QStringList RadioGroup::items() const
{
    QStringList texts;
    for (QAbstractButton* b : buttons_.buttons())
        texts << b->text();
    return texts;
}

void RadioGroup::setItems(const QStringList& texts)
{
    const QList<QAbstractButton*> old = buttons_.buttons();
    if (old.size() == texts.size()) {
        for (int i = 0; i < texts.size(); ++i)
            buttons_.button(i)->setText(texts[i]);
        return;
    }
    for (QAbstractButton* b : old) {
        buttons_.removeButton(b);
        layout()->removeWidget(b);
        // Deletion waits for the event loop, so the old button is hidden now.
        b->hide();
        b->deleteLater();
    }
    for (int i = 0; i < texts.size(); ++i) {
        auto* b = new QRadioButton(texts[i], this);
        // Reads the box's name once, so that must be set first: "box" gives box0, box1.
        b->setObjectName(objectName() + QString::number(i));
        buttons_.addButton(b, i);
        layout()->addWidget(b);
    }
    // After an empty list no button has id 0, and itemIndex() gives -1.
    setItemIndex(0);
}

void RadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* b = buttons_.button(index))
        b->setChecked(true);
}
