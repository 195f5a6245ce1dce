#include "forms/filedialog.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>

#include "forms/cursor.h"

FileDialog::FileDialog(QWidget* parent, QFileDialog::AcceptMode mode) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ReadOnly, false);
    setAcceptMode(mode);
    // Open: a missing file is reported by the command, not refused here. Save: Qt asks before
    // an existing file is replaced.
    setFileMode(QFileDialog::AnyFile);
    // Qt sizes the detail columns for sample texts shorter than what they show ("1,024 bytes",
    // "plain text document", a date with seconds): each takes the width of its contents and the
    // name column the rest, in a dialog wide enough for both.
    if (auto* view = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        resize(std::max(width(), 720), height());
    }
}

QString FileDialog::choose(const QString& title)
{
    if (!title.isEmpty())
        setWindowTitle(title);
    if (!last_.isEmpty())
        selectFile(last_);
    const NormalCursor cursor;  // the dialog comes up in the middle of a busy command
    const int result = exec();
    // The dialog closes right after its own question ("replace?") has closed, and the window
    // manager then leaves no window active: the window that opened it takes the keyboard back.
    if (QWidget* owner = parentWidget())
        owner->window()->activateWindow();
    if (result != QDialog::Accepted)
        return {};
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return {};
    last_ = files.first();
    return last_;
}

void FileDialog::accept()
{
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo chosen(files.first());
        if (!chosen.isDir() && !chosen.dir().exists()) {
            QMessageBox::warning(this, windowTitle(),
                tr("%1\nThe folder does not exist. Check the name and try again.")
                    .arg(QDir::toNativeSeparators(chosen.absolutePath())));
            return;
        }
    }
    QFileDialog::accept();
}
