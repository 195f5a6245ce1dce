// The Encrypt and Decrypt buttons: seal or open the whole text of the window.
#include "forms/Unit1.h"
#include "forms/memo.h"
#include "commands/code.h"
#include "commands/run.h"
#include "results/deliver.h"

namespace {

// The passphrase is asked and checked before the text: true when the command goes on.
bool passphraseThenText(const MemoEdit& memo)
{
    if (!qv::passphrase::ask() || !qv::passphrase::lengthRule())
        return false;
    if (memo.isEmpty()) {
        qv::messageBox(qv::msg::noText);
        return false;
    }
    return true;
}

}  // namespace

void TMain::encryptClick()
{
    // The whole text, whatever is selected.
    if (passphraseThenText(*Memo))
        qv::commands::sealAndDeliver(Memo->textCopy(), 0);
}

void TMain::decryptClick()
{
    if (passphraseThenText(*Memo))
        qv::commands::openAndDeliver(Memo->textCopy());
}
