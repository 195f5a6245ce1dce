#include "commands/code.h"

#include <algorithm>

#include <QValidator>

#include "app/Unit1.h"
#include "app/artwork.h"
#include "app/forms.h"
#include "results/deliver.h"
#include "seal/messages.h"
#include "text/text.h"
#include "ui_code.h"

namespace {

qsizetype utf8Size(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return n;
}

qsizetype characterCount(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

// Holds the edit to maxBytes of UTF-8 on top of its 56 characters, so that the whole passphrase
// is always the key. What was there stays; of what comes in, as much as fits.
class ByteLimit : public QValidator {
public:
    ByteLimit(QLineEdit* edit, qsizetype maxBytes) : QValidator(edit), max_(maxBytes)
    {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { accepted_ = text; });
    }

    State validate(QString& input, int& pos) const override
    {
        if (utf8Size(input) <= max_)
            return Acceptable;
        const QString& before = accepted_;
        const qsizetype shorter = std::min(before.size(), input.size());
        qsizetype prefix = 0;
        while (prefix < shorter && before[prefix] == input[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == input[input.size() - 1 - suffix])
            ++suffix;
        // Never split a surrogate pair at the edges of what came in.
        if (prefix > 0 && input[prefix - 1].isHighSurrogate())
            --prefix;
        if (suffix > 0 && input[input.size() - suffix].isLowSurrogate())
            --suffix;
        const QStringView head = QStringView(input).left(prefix);
        const QStringView tail = QStringView(input).right(suffix);
        QStringView inserted = QStringView(input).mid(prefix, input.size() - prefix - suffix);
        qsizetype budget = max_ - utf8Size(head) - utf8Size(tail);
        if (budget < 0)
            return Invalid;
        qsizetype take = 0;
        while (take < inserted.size()) {
            const qsizetype step = inserted[take].isHighSurrogate() && take + 1 < inserted.size() ? 2 : 1;
            const qsizetype bytes = utf8Size(inserted.mid(take, step));
            if (bytes > budget)
                break;
            budget -= bytes;
            take += step;
        }
        input = head.toString() + inserted.left(take).toString() + tail.toString();
        pos = static_cast<int>(prefix + take);
        return Acceptable;
    }

private:
    qsizetype max_;
    QString accepted_;
};

}  // namespace

TenterCode::TenterCode(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TenterCode>())
{
    ui->setupUi(this);
    Edit1 = ui->Edit1;
    setWindowIcon(qv::dialogIcon());
    setFont(qv::formFont(this));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::MSWindowsFixedSizeDialogHint);
    // The frame's caption is long: where the desktop's font runs wider than the one the form was
    // drawn for, the form grows to show it whole instead of clipping it.
    const int extra = std::max(0, ui->GroupBox1->minimumSizeHint().width() - ui->GroupBox1->width());
    if (extra > 0) {
        ui->GroupBox1->resize(ui->GroupBox1->width() + extra, ui->GroupBox1->height());
        ui->Edit1->resize(ui->Edit1->width() + extra, ui->Edit1->height());
        ui->OK->resize(ui->OK->width() + extra / 2, ui->OK->height());
        ui->Button2->setGeometry(ui->Button2->x() + extra / 2, ui->Button2->y(), ui->Button2->width() + extra - extra / 2,
            ui->Button2->height());
        resize(width() + extra, height());
    }
    setFixedSize(size());
    ui->Edit1->setMaxLength(qv::passphrase::maxCharacters);
    ui->Edit1->setValidator(new ByteLimit(ui->Edit1, qv::passphrase::maxBytes));
    connect(ui->OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->Button2, &QPushButton::clicked, this, &TenterCode::Button2Click);
}

TenterCode::~TenterCode() = default;

void TenterCode::Button2Click() { close(); }

void TenterCode::reject() { done(mrCancel); }

void TenterCode::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    centreOnScreen(this);
    // The remembered passphrase is selected: typing replaces it, Enter takes it as it is.
    ui->Edit1->setFocus(Qt::OtherFocusReason);
    ui->Edit1->selectAll();
}

namespace qv::passphrase {

bool ask() { return enterCode->exec() == TenterCode::mrOk; }

bool longEnough()
{
    if (characterCount(enterCode->Edit1->text()) >= minCharacters)
        return true;
    messageBox(msg::keyTooShort);
    return false;
}

Buffer keyCopy() { return zeroTerminatedBytes(enterCode->Edit1->text()); }

}  // namespace qv::passphrase
