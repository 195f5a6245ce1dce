// The settings dialog: where sealed and opened results go, and whether a result put on the
// clipboard asks first. Only OK stores anything; see TMain::butSetClick for Cancel.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class RadioGroup;

class TquietSettings : public QDialog {
    Q_OBJECT
public:
    explicit TquietSettings(QWidget* parent = nullptr);

    RadioGroup* ED = nullptr;  // item positions are the Destination values
    QCheckBox* AckClip = nullptr;
    QPushButton* Button1 = nullptr;  // OK
    QPushButton* Button2 = nullptr;  // Cancel
    RadioGroup* DS = nullptr;

    void Button1Click();

    // The dialog's outer size, title bar and borders included, and where it stands on the screen.
    static constexpr QSize outerSize{298, 163};
    static constexpr QPoint screenPosition{225, 157};

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
};
