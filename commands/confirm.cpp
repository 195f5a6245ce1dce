#include "commands/confirm.h"

#include <QMessageBox>
#include <QString>
#include <string>

#include "forms/Unit1.h"
#include "forms/cursor.h"
#include "forms/globals.h"
#include "text/text.h"

namespace qv::commands {

namespace {

// Yes or No, No the default: Enter or Escape, or closing the box, keep everything as it was.
bool askYes(const QString& text, const Failure& failure)
{
    const NormalCursor cursor;  // the question comes up in the middle of a busy command
    QMessageBox box(QMessageBox::NoIcon, textFromBytes(failure.caption), text, QMessageBox::Yes | QMessageBox::No, Main);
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
    if (body.exact())
        return true;
    if (body.broken != 0)
        return askYes(textFromBytes(msg::openMangled.text), msg::openMangled);
    if (const std::string evidence = evidenceText(body); !evidence.empty())
        return askYes(textFromBytes(evidence + std::string(msg::openAnyway)), *damageFailure(body));
    const QString text = textFromBytes(msg::openDamaged.text)
                             .arg(static_cast<qulonglong>(body.found))
                             .arg(static_cast<qulonglong>(body.expected));
    return askYes(text, msg::openDamaged);
}

bool confirmOpened(const BodyCheck& body, const PlaintextCheck& plaintext, Destination destination)
{
    // The damage explains a plaintext that looks wrong too: one question is enough.
    if (!body.exact())
        return confirmBody(body);
    if (destination != Destination::File && !plaintext.looksRight())
        return askYes(textFromBytes(msg::openWrongKey.text), msg::openWrongKey);
    return true;
}

}  // namespace qv::commands
