#include "commands/confirm.h"

#include <QMessageBox>
#include <QString>

#include "forms/Unit1.h"
#include "forms/cursor.h"
#include "forms/globals.h"
#include "text/text.h"

namespace qv::commands {

namespace {

// Yes or No, No the default: Enter or Escape, or closing the box, keep everything as it was. No
// question: yes without asking.
bool askYes(const std::optional<Question>& question)
{
    if (!question)
        return true;
    const NormalCursor cursor;  // the question comes up in the middle of a busy command
    QMessageBox box(QMessageBox::NoIcon, textFromBytes(question->caption), textFromBytes(question->text),
        QMessageBox::Yes | QMessageBox::No, Main);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool confirmOpened(const OpenReport& report, Destination destination)
{
    return confirmOpened(report.body, report.plaintext, destination);
}

bool confirmBody(const BodyCheck& body)
{
    return askYes(questionFor(body, PlaintextCheck{}, false));
}

bool confirmOpened(const BodyCheck& body, const PlaintextCheck& plaintext, Destination destination)
{
    return askYes(questionFor(body, plaintext, destination != Destination::File));
}

}  // namespace qv::commands
