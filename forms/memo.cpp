/*
 * A plain text edit that limits what the user can add and exchanges its content with the program
 * as bytes. Typing, input methods and pasting all ask cutToRoom how much still fits under
 * maxTyped, and insert only that much; setBytes is not held to the limit. A line break counts as
 * two throughout, because textCopy writes it as CR LF.
 */
#include "forms/memo.h"

#include <cstring>
#include <memory>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include "text/text.h"

namespace {

bool isBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator; }

// Pasted line breaks of any kind become one break each, as the document stores them.
QString withPlainBreaks(QString text)
{
    // The pair goes first; otherwise its CR would turn into a second line feed and one break would
    // become two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent) { }

bool MemoEdit::isEmpty() const { return document()->isEmpty(); }

// Counts a surrogate pair as one and a break as two: "a", a line feed and an emoji make 1 + 2 + 1
// = 4. A CR LF pair would count as 4, one break for each half.
qsizetype MemoEdit::lengthOf(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        n += isBreak(text[i]) ? 2 : 1;
    }
    return n;
}

qv::Buffer MemoEdit::textCopy() const
{
    // The raw text: toPlainText() would turn no-break spaces into spaces.
    QString text = document()->toRawText();
    QString withCrLf;
    withCrLf.reserve(text.size() + text.size() / 8);
    for (const QChar c : std::as_const(text)) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n')
            withCrLf += QStringLiteral("\r\n");
        else
            withCrLf += c;
    }
    qv::Buffer copy = qv::zeroTerminatedBytes(withCrLf);
    qv::wipeText(withCrLf);
    qv::wipeText(text);
    return copy;
}

// The text must not be null and must end in a zero byte, since strlen finds its length.
void MemoEdit::setBytes(const char* text)
{
    QString shown = qv::textFromBytes(text, std::strlen(text));
    setPlainText(shown);
    qv::wipeText(shown);
}

qsizetype MemoEdit::room() const
{
    const QTextCursor cursor = textCursor();
    // Inserting replaces the selection, so its length is free again: with a limit of 100, a full
    // text and 10 selected, 10 remain. The result stops at zero because setBytes may have gone
    // over the limit.
    const qsizetype used = length() - lengthOf(cursor.selectedText());
    return std::max<qsizetype>(0, maxTyped - used);
}

// Keeps the longest beginning that fits, without splitting a surrogate pair. With room for 3, "a",
// a break and "b" cost 1, 2 and 1, so "b" is dropped.
QString MemoEdit::cutToRoom(QString text) const
{
    qsizetype left = room();
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype cost = isBreak(text[i]) ? 2 : 1;
        if (cost > left)
            break;
        left -= cost;
        i += pair ? 2 : 1;
    }
    text.truncate(i);
    return text;
}

bool MemoEdit::event(QEvent* e)
{
    // Left unaccepted, the override lets the window's shortcut run instead of the edit's own key:
    // Ctrl+C copies the whole text when nothing is selected, Ctrl+E seals a file.
    if (e->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const QKeySequence pressed(key->keyCombination());
        for (const QKeySequence& menuKey : std::as_const(menuKeys_)) {
            if (menuKey.matches(pressed) == QKeySequence::ExactMatch) {
                e->ignore();
                return true;
            }
        }
    }
    return QPlainTextEdit::event(e);
}

// Steps in only when the typed text does not fit. Backspace and other control characters are not
// printable, so they go to the base class and still work when the text is full.
void MemoEdit::keyPressEvent(QKeyEvent* e)
{
    QString typed;
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        typed = QStringLiteral("\n");
    else if (!e->text().isEmpty() && (e->text().front().isPrint() || e->text().front() == u'\t')
        && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        typed = e->text();
    if (!typed.isEmpty() && !isReadOnly()) {
        const QString fits = cutToRoom(typed);
        if (fits.size() < typed.size()) {
            if (!fits.isEmpty())
                insertPlainText(fits);
            e->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

void MemoEdit::inputMethodEvent(QInputMethodEvent* e)
{
    const QString committed = e->commitString();
    if (!committed.isEmpty()) {
        const QString fits = cutToRoom(committed);
        if (fits.size() < committed.size()) {
            // The new event carries the same preedit text and replacement range, so only the
            // committed text is shortened.
            QInputMethodEvent cut(e->preeditString(), e->attributes());
            cut.setCommitString(fits, e->replacementStart(), e->replacementLength());
            QPlainTextEdit::inputMethodEvent(&cut);
            e->accept();
            return;
        }
    }
    QPlainTextEdit::inputMethodEvent(e);
}

QMimeData* MemoEdit::createMimeDataFromSelection() const
{
    // The raw selection, so that no-break spaces stay what they are; paragraph breaks as line feeds.
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    return mime.release();
}

void MemoEdit::insertFromMimeData(const QMimeData* source)
{
    if (source == nullptr || !source->hasText() || isReadOnly())
        return;
    const QString text = withPlainBreaks(source->text());
    const QString fits = cutToRoom(text);
    // Compared with the normalised text, not the source: "a", CR LF, "b" is 3 units there instead
    // of 4, and must not pass for a paste that was cut.
    if (fits.size() == text.size()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData cut;
    cut.setText(fits);
    QPlainTextEdit::insertFromMimeData(&cut);
}
