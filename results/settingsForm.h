// The settings dialog (placeholder until its form is drawn).
#pragma once

#include <QDialog>

class TquietSettings : public QDialog {
    Q_OBJECT
public:
    explicit TquietSettings(QWidget* parent = nullptr);
    void Button1Click();
};
