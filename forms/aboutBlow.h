// The note on the cipher, opened from Help, About Blowfish Encryption.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TaboutBlowfish : public QDialog {
    Q_OBJECT
public:
    explicit TaboutBlowfish(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* OKbutton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;  // centred on the screen, not over the main window
};
