#include "forms/helpusing.h"

#include <QIcon>
#include <QKeyEvent>

#include "forms/Unit1.h"
#include "forms/artwork.h"

#include "ui_helpusing.h"

ThelpUse::ThelpUse(QWidget* parent) : QDialog(parent)
{
    // Named after its global, as the tests and the rest of the program know it.
    setObjectName(QStringLiteral("helpUse"));
    // The desktop's own sans-serif at the size the layout was drawn for. A style sheet keeps the
    // dialog's font from reaching its controls, so the form's sheet gives them the same size.
    setFont(qv::formFont(this));
    Ui::ThelpUse ui;
    ui.setupUi(this);
    GroupBox1 = ui.GroupBox1;
    GroupBox2 = ui.GroupBox2;
    GroupBox3 = ui.GroupBox3;
    Button1 = ui.Button1;
    Label1 = ui.Label1;
    Label2 = ui.Label2;
    Label3 = ui.Label3;
    Label4 = ui.Label4;
    GroupBox4 = ui.GroupBox4;
    Label5 = ui.Label5;
    Label6 = ui.Label6;

    // A fixed dialog frame with a close box only. OK is not the default button, but it is the
    // only control that takes the focus, so Enter presses it all the same.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    // No window icon of its own, and none taken from the main window, whose child it is.
    setWindowIcon(QIcon());

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void ThelpUse::keyPressEvent(QKeyEvent* e)
{
    // No cancel button: Esc leaves the help open.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void ThelpUse::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    centreOnScreen(this);
}
