// A captioned frame of radio buttons, exactly one of them selected, addressed by position.
// The settings dialog stores the selected position itself as a destination, so the position is
// the whole interface.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

class QAbstractButton;

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
public:
    explicit RadioGroup(QWidget* parent = nullptr);

    QStringList items() const;
    // One radio button per text, ids 0, 1, 2, ... in order. New items start with the first one
    // selected; renaming the same number of items keeps the selection.
    void setItems(const QStringList& texts);

    int itemIndex() const { return buttons_.checkedId(); }
    // Out-of-range positions are ignored, so some item always stays selected.
    void setItemIndex(int index);

    QAbstractButton* item(int index) const { return buttons_.button(index); }

private:
    QButtonGroup buttons_;
};
