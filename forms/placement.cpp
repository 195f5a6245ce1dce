#include "forms/placement.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

// The frame of the last window whose frame was known: the window manager draws the same one
// around the next, most likely.
QMargins lastFrame;

const char frameProperty[] = "qv-frame";

// The frame margins Qt reports, if they describe a frame. While the window manager is still
// building its frame window (1 x 1 for a moment, on a busy machine), Qt derives margins from it
// that are negative on the right and bottom; a window centred by those lands with its corner at
// the screen's centre.
std::optional<QMargins> realFrame(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr)
        return std::nullopt;
    const QMargins m = handle->frameMargins();
    if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return std::nullopt;
    return m;
}

// The window's own frame when Qt knows it; else the one it had when last shown; else the last
// seen on any window.
QMargins frameOf(QWidget* window)
{
    if (const std::optional<QMargins> own = window->isVisible() ? realFrame(window) : std::nullopt) {
        lastFrame = *own;
        window->setProperty(frameProperty, QVariant::fromValue(*own));
        return *own;
    }
    const QVariant before = window->property(frameProperty);
    return before.isValid() ? before.value<QMargins>() : lastFrame;
}

bool ownFrameKnown(const QWidget* window)
{
    return realFrame(window).has_value();
}

// Places the window again until its frame stands where it should. The window manager frames and
// places a window after Qt has asked for a position, reading that position as the client area's
// or the frame's as it sees fit, so the place is checked once the frame is known, and kept for a
// moment after: on a busy machine the manager may still apply its own placement after Qt has
// taken a requested position for the real one. Only for the first moments of a showing: after
// that, a move is the user's.
class Replacer : public QObject {
public:
    explicit Replacer(QWidget* window) : QObject(window), window_(window), poll_(this)
    {
        setObjectName(QString::fromLatin1(name));
        window->installEventFilter(this);
        // Qt learns the frame without an event of its own (the client area need not move), and
        // an idle window gets no further event: a short poll looks as well.
        poll_.setInterval(pollMs);
        connect(&poll_, &QTimer::timeout, this, [this] { check(); });
    }

    void arm(std::function<void()> place, std::function<bool()> placed)
    {
        place_ = std::move(place);
        placed_ = std::move(placed);
        pending_ = true;
        shown_.start();
        framed_.invalidate();
        poll_.start();
    }

    static Replacer* of(QWidget* window)
    {
        // By name: without a meta-object of its own, a cast by type would take any child.
        auto* found = dynamic_cast<Replacer*>(window->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly));
        return found != nullptr ? found : new Replacer(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && pending_) {
            if (event->type() == QEvent::Hide)
                finish();
            else
                check();
        }
        return false;
    }

private:
    void finish()
    {
        pending_ = false;
        poll_.stop();
    }

    void check()
    {
        if (!pending_ || queued_)
            return;
        if (!window_->isVisible() || !ownFrameKnown(window_)) {
            // No frame ever (no window manager, or one that draws none): nothing to correct.
            if (shown_.hasExpired(frameWaitMs))
                finish();
            return;
        }
        if (!framed_.isValid())
            framed_.start();
        if (framed_.hasExpired(settleMs)) {
            finish();
            return;
        }
        if (placed_())
            return;
        // The move waits for the loop, out of the event being delivered.
        queued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            queued_ = false;
            // The frame may have come, and the window been placed, while the move waited.
            if (pending_ && window_->isVisible() && !placed_())
                place_();
        }, Qt::QueuedConnection);
    }

    static constexpr char name[] = "qv-placement";
    // How long the place is held once the frame is known, and how long a frame is waited for.
    static constexpr qint64 settleMs = 2000;
    static constexpr qint64 frameWaitMs = 5000;
    static constexpr int pollMs = 50;
    QWidget* window_;
    QTimer poll_;
    std::function<void()> place_;
    std::function<bool()> placed_;
    QElapsedTimer shown_;
    QElapsedTimer framed_;
    bool pending_ = false;
    bool queued_ = false;
};

const QScreen* screenOf(const QWidget* window)
{
    return window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
}

// Sets the client area so that the frame `frame` around it stands at `outer`. The client area's
// own position, not the frame's: before the window is up Qt does not know the frame, and the
// window manager would take a frame position for the client area's.
void setFramedGeometry(QWidget* window, const QRect& outer, const QMargins& frame)
{
    window->setGeometry(outer.marginsRemoved(frame));
}

void centreNow(QWidget* window)
{
    const QScreen* screen = screenOf(window);
    if (screen == nullptr)
        return;
    const QMargins frame = frameOf(window);
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    setFramedGeometry(window, outer, frame);
}

void placeNow(QWidget* window, QPoint position, QSize outer)
{
    setFramedGeometry(window, QRect(position, outer), frameOf(window));
}

}  // namespace

void centreOnScreen(QWidget* window)
{
    centreNow(window);
    Replacer::of(window)->arm([window] { centreNow(window); },
        [window] {
            const QScreen* screen = screenOf(window);
            if (screen == nullptr)
                return true;
            const QPoint off = window->frameGeometry().center() - screen->availableGeometry().center();
            return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        });
}

void placeFramed(QWidget* window, QPoint position, QSize outer)
{
    placeNow(window, position, outer);
    Replacer::of(window)->arm([window, position, outer] { placeNow(window, position, outer); },
        [window, position, outer] { return window->frameGeometry() == QRect(position, outer); });
}
