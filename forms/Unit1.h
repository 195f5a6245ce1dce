// The main window.
#pragma once

#include <memory>

#include <QMainWindow>

#include "forms/placement.h"

class FileDialog;
class MemoEdit;

namespace Ui {
class TMain;
}

class TMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // What the commands and result delivery reach through Main.
    MemoEdit* Memo = nullptr;        // the text area
    FileDialog* FileOpen = nullptr;  // the file commands' open dialog
    FileDialog* SaveFile = nullptr;  // delivery's save dialog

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

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TMain> ui;
};
