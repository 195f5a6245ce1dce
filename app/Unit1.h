// The main window.
#pragma once

#include <QMainWindow>

class TMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // Event handlers, bound to the controls and menu items of the form.
    void ClearClick();
    void CopyClick();
    void PasteClick();
    void FormCreate();
    void aboutQuietClick();
    void aboutBlowClick();
    void encryptClick();          // commands/
    void decryptClick();          // commands/
    void usingHelpMenuClick();
    void DecFileClick();          // commands/
    void Exit1Click();
    void EncFileClick();          // commands/
    void butSetClick();           // results/
    void EncryptFromClipboard1Click();  // commands/
    void DecryptfromClipboard1Click();  // commands/
};
