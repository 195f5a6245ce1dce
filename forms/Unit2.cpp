#include "forms/Unit2.h"

#include <QKeyEvent>

#include "forms/Unit1.h"
#include "forms/artwork.h"

#include "ui_Unit2.h"

Tabout::Tabout(QWidget* parent) : QDialog(parent)
{
    // Named after its global, as the tests and the rest of the program know it.
    setObjectName(QStringLiteral("about"));
    Ui::Tabout ui;
    ui.setupUi(this);
    Panel1 = ui.Panel1;
    ProgramIcon = ui.ProgramIcon;
    ProductName = ui.ProductName;
    Version = ui.Version;
    Copyright = ui.Copyright;
    Comments = ui.Comments;
    Label1 = ui.Label1;
    OKButton = ui.OKButton;

    // Fixed size; title bar with the system menu, close and minimise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(qv::informationIcon());

    // The desktop's own sans-serif at the sizes the layout was drawn for.
    setFont(qv::formFont(this));
    ProductName->setFont(qv::formFont(this, 16));

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void Tabout::keyPressEvent(QKeyEvent* e)
{
    // No cancel button: Esc leaves the box open.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void Tabout::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    centreOnScreen(this);
}
