// The passphrase dialog, and the three passphrase steps that every sealing and opening command
// runs at its own place: ask, the length rule, the key copy.
#pragma once

#include <memory>

#include <QDialog>
#include <QLineEdit>

#include "seal/buffer.h"

namespace Ui {
class TenterCode;
}

class TenterCode : public QDialog {
    Q_OBJECT
public:
    // The dialog's modal results.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TenterCode(QWidget* parent = nullptr);
    ~TenterCode() override;

    QLineEdit* Edit1 = nullptr;  // the passphrase, shown as asterisks

    void Button2Click();

    // Escape and the close box end the dialog as Cancel does.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TenterCode> ui;
};

namespace qv::passphrase {

// The edit takes a passphrase of any length, typed or pasted, and never cuts it: what passes the
// key's 56 bytes is the length rule's to refuse, with its message.

// Step 1: shows the dialog; true when the user confirmed it.
bool ask();
// Step 2: true when the passphrase's UTF-8 is 5 to 56 bytes with no zero among them; otherwise
// says what is wrong (too short, too long, a zero character).
bool lengthRule();
// Step 3: the passphrase as zero-terminated UTF-8, for one call of sealing or opening.
Buffer keyCopy();

}  // namespace qv::passphrase
