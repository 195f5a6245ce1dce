// The Encrypt and Decrypt buttons: seal or open the whole text of the window.
#include "app/Unit1.h"
#include "app/memo.h"
#include "commands/code.h"
#include "commands/run.h"
#include "results/deliver.h"

void TMain::encryptClick()
{
    if (!qv::passphrase::ask() || !qv::passphrase::longEnough())
        return;
    if (Memo->isEmpty()) {
        qv::messageBox(qv::msg::noText);
        return;
    }
    // The whole text, whatever is selected.
    qv::commands::sealAndDeliver(Memo->textCopy(), 0);
}

void TMain::decryptClick()
{
    if (!qv::passphrase::ask() || !qv::passphrase::longEnough())
        return;
    if (Memo->isEmpty()) {
        qv::messageBox(qv::msg::noText);
        return;
    }
    qv::commands::openAndDeliver(Memo->textCopy());
}
