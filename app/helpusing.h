// The usage help (placeholder until its form is drawn).
#pragma once

#include <QDialog>

class ThelpUse : public QDialog {
    Q_OBJECT
public:
    explicit ThelpUse(QWidget* parent = nullptr);
};
