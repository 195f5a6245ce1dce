// The main window's text area: a plain text edit that takes at most maxTyped characters from
// typing and pasting, leaves the menu's shortcuts to the menu, and reads and writes its whole
// text as the format's bytes.
#pragma once

#include <QList>
#include <QKeySequence>
#include <QPlainTextEdit>

#include "seal/buffer.h"

class MemoEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // Counted as the text reads out: a line break is two characters, CR and LF.
    static constexpr qsizetype maxTyped = 20480;

    explicit MemoEdit(QWidget* parent = nullptr);

    // Keys that belong to the window's menu even while the text area has the focus.
    void setMenuKeys(QList<QKeySequence> keys) { menuKeys_ = std::move(keys); }

    bool isEmpty() const;
    // The whole text as zero-terminated UTF-8 with CR LF line breaks: n + 1 bytes for n bytes of text.
    qv::Buffer textCopy() const;
    // Replaces the whole text with the bytes up to the first zero, however long they are.
    void setBytes(const char* text);

    // Characters the text counts as against the limit; insertions are cut to what fits.
    static qsizetype lengthOf(QStringView text);
    qsizetype length() const { return lengthOf(toPlainText()); }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    // Copy, cut and drag give the text only, without the window's font as rich text.
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The characters still free once the selection, which an insertion replaces, is gone.
    qsizetype room() const;
    QString cutToRoom(QString text) const;

    QList<QKeySequence> menuKeys_;
};
