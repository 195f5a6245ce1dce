/*
 * Builds the main window, ties its buttons and menu items to their handlers, and holds the
 * handlers for the clipboard, the help dialogs and quitting. The constructor hands the menu's
 * shortcuts to Memo, which then leaves those keys to the window, so that the Copy item's key
 * reaches CopyClick even while the text area has the focus. The help handlers go through global
 * pointers, which must be set before their menu items are used.
 */
#include "forms/Unit1.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTextCursor>

#include "forms/Unit2.h"
#include "forms/aboutBlow.h"
#include "forms/artwork.h"
#include "forms/filedialog.h"
#include "forms/globals.h"
#include "forms/helpusing.h"
#include "forms/memo.h"
#include "ui_Unit1.h"

TMain::TMain(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMain>())
{
    ui->setupUi(this);
    Memo = ui->Memo;
    FileOpen = new FileDialog(this, QFileDialog::AcceptOpen);
    FileOpen->setObjectName(QStringLiteral("FileOpen"));
    SaveFile = new FileDialog(this, QFileDialog::AcceptSave);
    SaveFile->setObjectName(QStringLiteral("SaveFile"));

    setWindowIcon(qv::applicationIcon());
    // The desktop's own sans-serif at the size the window was drawn for; menus are windows of
    // their own and would not take the window's font by themselves.
    setFont(qv::formFont(this));
    for (QMenu* menu : findChildren<QMenu*>())
        menu->setFont(font());
    // Fixed size, with minimise and close but no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The menu bar's height depends on the font, so it is asked for after the font is set: a bar
    // 22 pixels high gives a window of 422 and leaves 400 below it.
    setFixedSize(545, menuBar()->sizeHint().height() + 400);

    connect(ui->encrypt, &QPushButton::clicked, this, &TMain::encryptClick);
    connect(ui->decrypt, &QPushButton::clicked, this, &TMain::decryptClick);
    connect(ui->Clear, &QPushButton::clicked, this, &TMain::ClearClick);
    connect(ui->butSet, &QPushButton::clicked, this, &TMain::butSetClick);
    connect(ui->EncFile, &QAction::triggered, this, &TMain::EncFileClick);
    connect(ui->DecFile, &QAction::triggered, this, &TMain::DecFileClick);
    connect(ui->Exit1, &QAction::triggered, this, &TMain::Exit1Click);
    connect(ui->EncryptFromClipboard1, &QAction::triggered, this, &TMain::EncryptFromClipboard1Click);
    connect(ui->DecryptfromClipboard1, &QAction::triggered, this, &TMain::DecryptfromClipboard1Click);
    connect(ui->Copy, &QAction::triggered, this, &TMain::CopyClick);
    connect(ui->Paste, &QAction::triggered, this, &TMain::PasteClick);
    connect(ui->aboutQuiet, &QAction::triggered, this, &TMain::aboutQuietClick);
    connect(ui->aboutBlow, &QAction::triggered, this, &TMain::aboutBlowClick);
    connect(ui->usingHelpMenu, &QAction::triggered, this, &TMain::usingHelpMenuClick);

    // A snapshot, taken after setupUi has made the actions; a shortcut added or changed later is
    // not in Memo's list.
    QList<QKeySequence> menuKeys;
    for (const QAction* action : findChildren<QAction*>())
        if (!action->shortcut().isEmpty())
            menuKeys += action->shortcut();
    Memo->setMenuKeys(menuKeys);

    FormCreate();
}

// Defined here because unique_ptr needs the complete Ui::TMain to delete it, and the header only
// declares that type.
TMain::~TMain() = default;

void TMain::FormCreate()
{
    Memo->clear();
    Memo->setFocus();
}

// A spontaneous show comes from the window system, as when a minimised window is restored;
// skipping it keeps the window where the user moved it.
void TMain::showEvent(QShowEvent* e)
{
    if (!e->spontaneous())
        centreOnScreen(this);
    QMainWindow::showEvent(e);
}

void TMain::ClearClick() { Memo->clear(); }

void TMain::CopyClick()
{
    if (Memo->textCursor().hasSelection()) {
        Memo->copy();
        return;
    }
    // The cursor is a copy, so selectAll leaves it alone. With the caret at 5 in a text of 20
    // characters, all 20 are copied, then the caret returns to 5 with nothing selected.
    QTextCursor cursor = Memo->textCursor();
    const int caret = cursor.position();
    Memo->selectAll();
    Memo->copy();
    cursor.setPosition(caret);
    Memo->setTextCursor(cursor);
}

void TMain::PasteClick() { Memo->paste(); }

void TMain::aboutQuietClick() { about->exec(); }

void TMain::aboutBlowClick() { aboutBlowfish->exec(); }

void TMain::usingHelpMenuClick() { helpUse->exec(); }

// Through the application's own quit, so that the toolkit hands what we put on the clipboard to
// the desktop's clipboard manager before the process ends.
void TMain::Exit1Click() { QCoreApplication::exit(0); }

