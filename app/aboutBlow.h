// The note on the cipher (placeholder until its form is drawn).
#pragma once

#include <QDialog>

class TaboutBlowfish : public QDialog {
    Q_OBJECT
public:
    explicit TaboutBlowfish(QWidget* parent = nullptr);
};
