#include "forms/progress.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "forms/Unit1.h"
#include "forms/cursor.h"
#include "forms/globals.h"
#include "text/text.h"

namespace qv {

namespace {

constexpr int barSteps = 1000;  // the bar counts in thousandths: a 2 GiB total does not fit an int
constexpr int refreshMs = 100;

// Each line of what the work does, elided in the middle where it would pass half the screen's
// width: a long file name keeps its start and its end, and the dialog stays on the screen.
QString fitted(const QWidget& dialog, const QString& what)
{
    const QScreen* screen = dialog.screen() != nullptr ? dialog.screen() : QGuiApplication::primaryScreen();
    const int limit = screen != nullptr ? std::max(200, screen->availableGeometry().width() / 2) : 640;
    const QFontMetrics metrics(dialog.font());
    QStringList lines = what.split(u'\n');
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, limit);
    return lines.join(u'\n');
}

// Within the screen's available area, by its frame, where it came up past an edge.
void keepOnScreen(QWidget& dialog)
{
    const QScreen* screen = dialog.screen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = dialog.frameGeometry();
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.x() || y != frame.y())
        dialog.move(dialog.pos() + QPoint(x - frame.x(), y - frame.y()));
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// While work runs: no input reaches anything but the progress dialog, and the main window's close
// box asks for the work to stop and the window to close once it has. The dialog itself is not
// modal, since a window under a modal one never hears of its close box.
class WhileWorking : public QObject {
public:
    WhileWorking(const QProgressDialog* const& dialog, std::function<void()> onClose)
        : dialog_(dialog), onClose_(std::move(onClose))
    {
        qApp->installEventFilter(this);
    }
    ~WhileWorking() override { qApp->removeEventFilter(this); }
    bool closeAsked() const { return closeAsked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == Main) {
            closeAsked_ = true;
            onClose_();
            event->ignore();
            return true;
        }
        if (!isUserInput(event->type()) || !watched->isWidgetType())
            return false;
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        return dialog_ == nullptr || window != static_cast<const QWidget*>(dialog_);
    }

private:
    const QProgressDialog* const& dialog_;
    std::function<void()> onClose_;
    bool closeAsked_ = false;
};

}  // namespace

Progress::Progress(QString title) : title_(std::move(title)) {}

Progress::~Progress() = default;

void Progress::hide()
{
    if (dialog_)
        dialog_->hide();
}

bool Progress::run(const QString& what, std::uint64_t total, const std::function<void(StreamControl&)>& work,
    Cancel cancel)
{
    if (cancelled_)
        return false;
    StreamControl control;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    QEventLoop loop;
    const QProgressDialog* shown = dialog_ && dialog_->isVisible() ? dialog_.get() : nullptr;
    auto stop = [&] {
        if (cancel == Cancel::NotOffered)
            return;
        cancelled_ = true;
        control.stop.store(true);
    };
    const WhileWorking guard(shown, stop);
    std::thread worker([&] {
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    // The short case: the window keeps painting, but no click or key reaches it. Those the user
    // makes meanwhile wait, as they would behind a busy window. Once the dialog is up, a later
    // phase keeps it up at once.
    if (shown == nullptr) {
        QTimer delay;
        delay.setSingleShot(true);
        QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
        delay.start(progressDelayMs);
        if (!finished.load())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        delay.stop();
    }

    if (!finished.load() && !control.stop.load()) {
        const NormalCursor cursor;  // Cancel is pressed with the ordinary cursor
        if (!dialog_) {
            dialog_ = std::make_unique<QProgressDialog>(Main);
            dialog_->setObjectName(QStringLiteral("progress"));
            dialog_->setWindowTitle(title_);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
            // The Cancel button, Escape and the close box; noted for the phases still to come.
            QObject::connect(dialog_.get(), &QProgressDialog::canceled, dialog_.get(), [this] { cancelled_ = true; });
            QObject::connect(dialog_.get(), &QDialog::rejected, dialog_.get(), [this] { cancelled_ = true; });
        }
        QProgressDialog& dialog = *dialog_;
        dialog.setRange(0, total > 0 ? barSteps : 0);
        dialog.setValue(0);
        if (cancel == Cancel::NotOffered)
            dialog.setCancelButton(nullptr);
        else
            dialog.setCancelButtonText(QProgressDialog::tr("Cancel"));
        const QString label = fitted(dialog, what);
        auto refresh = [&] {
            const std::uint64_t done = std::min(control.done.load(std::memory_order_relaxed), total);
            if (total > 0) {
                dialog.setLabelText(QStringLiteral("%1\n%2 of %3").arg(label, sizeText(done), sizeText(total)));
                dialog.setValue(static_cast<int>(done * barSteps / total));
            } else {
                dialog.setLabelText(label);
            }
        };
        refresh();
        std::vector<QMetaObject::Connection> phase;
        if (cancel == Cancel::Offered) {
            phase.push_back(QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, stop));
            phase.push_back(QObject::connect(&dialog, &QDialog::rejected, &dialog, stop));
        }
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dialog, refresh);
        tick.start(refreshMs);
        shown = &dialog;
        if (!dialog.isVisible()) {
            dialog.show();
            keepOnScreen(dialog);
            dialog.activateWindow();
        }
        // Enter presses Cancel, as Escape does.
        if (auto* button = dialog.findChild<QPushButton*>()) {
            button->setDefault(true);
            button->setFocus();
        }
        while (!finished.load())
            loop.exec();
        tick.stop();
        for (const auto& c : phase)
            QObject::disconnect(c);
    }
    worker.join();
    if (guard.closeAsked()) {
        // Once the command has unwound, the window closes as the user asked.
        QTimer::singleShot(0, Main, [] { Main->close(); });
    }
    if (failure)
        std::rethrow_exception(failure);
    return !cancelled_;
}

bool runWithProgress(const QString& title, const QString& what, std::uint64_t total,
    const std::function<void(StreamControl&)>& work, Cancel cancel)
{
    Progress progress(title);
    return progress.run(what, total, work, cancel);
}

}  // namespace qv
