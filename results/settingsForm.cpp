#include "results/settingsForm.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

#include "forms/Unit1.h"
#include "forms/artwork.h"
#include "forms/globals.h"
#include "forms/placement.h"
#include "results/radioGroup.h"
#include "seal/settings.h"
#include "ui_settingsForm.h"

TquietSettings::TquietSettings(QWidget* parent) : QDialog(parent)
{
    // Named after its global, as the tests and the rest of the program know it.
    setObjectName(QStringLiteral("quietSettings"));
    // The desktop's own sans-serif at the size the layout was drawn for. A style sheet keeps the
    // dialog's font from reaching its controls, so the form's sheet gives them the same size.
    setFont(qv::formFont(this));
    Ui::TquietSettings ui;
    ui.setupUi(this);
    ED = ui.ED;
    AckClip = ui.AckClip;
    Button1 = ui.Button1;
    Button2 = ui.Button2;
    DS = ui.DS;

    // A plain window: sizeable, with minimise and maximise, at its own place rather than centred
    // over the main window (a position set before showing keeps the dialog from being centred).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowIcon(qv::dialogIcon());

    // The radio items are made after the other controls, so the Tab order is set here.
    setTabOrder(ED->item(2), AckClip);
    setTabOrder(AckClip, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, DS->item(0));

    // The handler runs first, then the dialog closes with OK.
    connect(Button1, &QPushButton::clicked, this, &TquietSettings::Button1Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TquietSettings::Button1Click()
{
    qv::Settings.encryptionDestination = static_cast<qv::Destination>(ED->itemIndex());
    qv::Settings.decryptionDestination = static_cast<qv::Destination>(DS->itemIndex());
    qv::Settings.acknowledgeClipboard = AckClip->isChecked() ? 1 : 0;
}

void TquietSettings::keyPressEvent(QKeyEvent* e)
{
    // Cancel is not the Esc button here: Esc leaves the dialog open.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// The outer size and the place include the window manager's title bar and borders, at every
// showing; between showings the user may change them.
void TquietSettings::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    placeFramed(this, screenPosition, outerSize);
}

void TMain::butSetClick()
{
    // Cancel and the close box both end the dialog as rejected; the controls go back to what
    // is stored, so the next opening shows the settings in force.
    if (quietSettings->exec() == QDialog::Rejected) {
        quietSettings->ED->setItemIndex(static_cast<int>(qv::Settings.encryptionDestination));
        quietSettings->DS->setItemIndex(static_cast<int>(qv::Settings.decryptionDestination));
        quietSettings->AckClip->setChecked(qv::Settings.acknowledgeClipboard != 0);
    }
}
