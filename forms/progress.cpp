#include "forms/progress.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QEventLoop>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>

#include "forms/Unit1.h"
#include "forms/cursor.h"
#include "forms/globals.h"

namespace qv {

namespace {

constexpr int barSteps = 1000;  // the bar counts in thousandths: a 2 GiB total does not fit an int
constexpr int refreshMs = 100;

QString sizeText(std::uint64_t bytes) { return QLocale().formattedDataSize(static_cast<qint64>(bytes)); }

}  // namespace

bool runWithProgress(const QString& title, const QString& what, std::uint64_t total,
    const std::function<void(StreamControl&)>& work, Cancel cancel)
{
    StreamControl control;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    // The short case: the window keeps painting, but no click or key reaches it, so no other
    // command can start. Those the user makes meanwhile wait, as they would behind a busy window.
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    delay.start(progressDelayMs);
    if (!finished.load())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    delay.stop();

    bool cancelled = false;
    if (!finished.load()) {
        const NormalCursor cursor;  // Cancel is pressed with the ordinary cursor
        QProgressDialog dialog(Main);
        dialog.setObjectName(QStringLiteral("progress"));
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setRange(0, total > 0 ? barSteps : 0);
        if (cancel == Cancel::NotOffered)
            dialog.setCancelButton(nullptr);
        auto refresh = [&] {
            const std::uint64_t done = std::min(control.done.load(std::memory_order_relaxed), total);
            if (total > 0) {
                dialog.setLabelText(
                    QStringLiteral("%1\n%2 of %3").arg(what, sizeText(done), sizeText(total)));
                dialog.setValue(static_cast<int>(done * barSteps / total));
            } else {
                dialog.setLabelText(what);
            }
        };
        refresh();
        if (cancel == Cancel::Offered) {
            // The Cancel button, Escape and the close box.
            auto stop = [&] {
                cancelled = true;
                control.stop.store(true);
            };
            QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, stop);
            QObject::connect(&dialog, &QDialog::rejected, &dialog, stop);
        }
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dialog, refresh);
        tick.start(refreshMs);
        dialog.show();
        while (!finished.load())
            loop.exec();
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return !cancelled;
}

}  // namespace qv
