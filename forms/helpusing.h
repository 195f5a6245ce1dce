// The usage help, opened from Help.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

class ThelpUse : public QDialog {
    Q_OBJECT
public:
    explicit ThelpUse(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;  // centred on the screen, not over the main window
};
