#include "commands/code.h"

#include <algorithm>
#include <string_view>

#include <QValidator>

#include "forms/Unit1.h"
#include "forms/artwork.h"
#include "forms/globals.h"
#include "results/deliver.h"
#include "seal/messages.h"
#include "text/text.h"
#include "ui_code.h"

namespace {

// Half of a character outside the Basic Multilingual Plane (a paste from a program that split
// one) goes, rather than become a key byte that nobody typed.
class WholeCharacters : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        for (qsizetype i = 0; i < input.size();) {
            const bool high = input[i].isHighSurrogate();
            const bool paired = high && i + 1 < input.size() && input[i + 1].isLowSurrogate();
            if (paired) {
                i += 2;
            } else if (high || input[i].isLowSurrogate()) {
                input.remove(i, 1);
                if (pos > i)
                    --pos;
            } else {
                ++i;
            }
        }
        return Acceptable;
    }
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
    ui->Edit1->setValidator(new WholeCharacters(ui->Edit1));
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

bool lengthRule()
{
    // Checked on the key's own bytes, so that the desktop program and quietvault-cli take the
    // same passphrases: a character outside ASCII takes two to four of the 56.
    const Buffer key = zeroTerminatedBytes(enterCode->Edit1->text());
    const Failure* failure = keyFailure(std::string_view(key.chars(), key.size() - 1));
    if (failure == nullptr)
        return true;
    messageBox(*failure);
    return false;
}

Buffer keyCopy() { return zeroTerminatedBytes(enterCode->Edit1->text()); }

}  // namespace qv::passphrase
