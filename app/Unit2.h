// The about box (placeholder until its form is drawn).
#pragma once

#include <QDialog>

class Tabout : public QDialog {
    Q_OBJECT
public:
    explicit Tabout(QWidget* parent = nullptr);
};
