#include "forms/aboutBlow.h"

#include <QKeyEvent>

#include "forms/Unit1.h"
#include "forms/artwork.h"

#include "ui_aboutBlow.h"

TaboutBlowfish::TaboutBlowfish(QWidget* parent) : QDialog(parent)
{
    // Named after its global, as the tests and the rest of the program know it.
    setObjectName(QStringLiteral("aboutBlowfish"));
    Ui::TaboutBlowfish ui;
    ui.setupUi(this);
    Label1 = ui.Label1;
    Label2 = ui.Label2;
    Label3 = ui.Label3;
    Label4 = ui.Label4;
    Label5 = ui.Label5;
    OKbutton = ui.OKbutton;

    // Fixed size; title bar with the system menu, close and minimise; the about box's icon.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(qv::informationIcon());

    // The desktop's own sans-serif at the sizes the layout was drawn for; the headings larger.
    setFont(qv::formFont(this));
    QFont heading = qv::formFont(this, 16);
    heading.setBold(true);
    Label1->setFont(heading);
    Label4->setFont(heading);

    connect(OKbutton, &QPushButton::clicked, this, &QDialog::accept);
}

void TaboutBlowfish::keyPressEvent(QKeyEvent* e)
{
    // No cancel button: Esc leaves the note open.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TaboutBlowfish::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    centreOnScreen(this);
}
