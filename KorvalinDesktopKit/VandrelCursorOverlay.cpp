#include "KorvalinDesktopKit/VandrelCursorOverlay.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <chrono>

namespace kr {
namespace {

constexpr int tickMilliseconds = 16;

// A shown window-modal window that stands on this one: a sheet. Asked of the
// application's few platform windows: a search of every widget in the window,
// sixty times a second, cost more than the rest of an idle tick.
bool hasSheet(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return handle && std::any_of(windows.begin(), windows.end(), [handle](const QWindow* w) {
               return w->isVisible() && w->modality() == Qt::WindowModal &&
                      w->transientParent() == handle;
           });
}

} // namespace

VandrelCursorOverlay::VandrelCursorOverlay(QWidget* content,
                                           std::shared_ptr<VandrelCursorContextStore> store,
                                           ReduceMotion reduceMotion)
    : QWidget(content), model_(now()), store_(std::move(store)),
      reduceMotion_(std::move(reduceMotion)),
      systemCursor_(
          VandrelSystemCursor::makeTransparent(),
          [window = QPointer<QWidget>(content->window())] {
              return window ? window->cursor() : QCursor();
          },
          [window = QPointer<QWidget>(content->window())](const QCursor& c) {
              if (window) window->setCursor(c);
          }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(content->rect());
    raise();
    content->installEventFilter(this);
    qApp->installEventFilter(this);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &VandrelCursorOverlay::tick);
    timer_.start();
}

VandrelCursorOverlay::~VandrelCursorOverlay() {
    systemCursor_.restore();
}

double VandrelCursorOverlay::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool VandrelCursorOverlay::mayShow() const {
    const QWidget* win = window();
    return win->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive &&
           win->isVisible() && isVisible() && menuTrackingDepth_ == 0 && !hasSheet(win);
}

void VandrelCursorOverlay::tick() {
    if (!enabled || !pointer_ || !mayShow()) return hidePointer();
    const QPoint screenPoint = *pointer_;
    const QPoint point = mapFromGlobal(screenPoint);
    if (!rect().contains(point)) return hidePointer();

    const VandrelCursorModel::Tick input{point,
                                         screenPoint,
                                         now(),
                                         reduceMotion_ && reduceMotion_(),
                                         VandrelCursorModel::explicitContext(store_.get(), context),
                                         VandrelCursorModel::tint(store_.get(), surfaceTint)};
    const auto refresh = [this, screenPoint](std::vector<VandrelCursorHit>& hits) {
        QWidget* win = window();
        QWidget* deepest = win->childAt(win->mapFromGlobal(screenPoint));
        VandrelCursorHit::collect(deepest ? deepest : win, hits);
    };
    const auto dirty = model_.tick(input, refresh);
    if (!dirty) return hidePointer();
    systemCursor_.ensureSuppressed();
    if (!dirty->isEmpty()) update(dirty->toAlignedRect());
}

void VandrelCursorOverlay::hidePointer() {
    systemCursor_.restore();
    const QRectF dirty = model_.restore();
    if (!dirty.isEmpty()) update(dirty.toAlignedRect());
}

void VandrelCursorOverlay::resume() {
    model_.resume(now());
    QTimer::singleShot(0, this, &VandrelCursorOverlay::tick);
}

void VandrelCursorOverlay::menuShown(bool shown) {
    if (shown) {
        ++menuTrackingDepth_;
        hidePointer();
    } else {
        menuTrackingDepth_ = std::max(menuTrackingDepth_ - 1, 0);
        resume();
    }
}

// The window's own events, before any widget sees them: a move that no widget
// tracks still reaches the window.
void VandrelCursorOverlay::followPointer(QObject* watched, const QEvent* event) {
    if (watched != window()->windowHandle()) return;
    if (event->type() == QEvent::Leave)
        pointer_.reset();
    else
        pointer_ = static_cast<const QSinglePointEvent*>(event)->globalPosition().toPoint();
}

bool VandrelCursorOverlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
    case QEvent::Leave:
        followPointer(watched, event);
        break;
    case QEvent::Resize:
        if (watched == parent()) setGeometry(parentWidget()->rect());
        break;
    case QEvent::ChildAdded:
        if (watched == parent()) QTimer::singleShot(0, this, &QWidget::raise);
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (qobject_cast<QMenu*>(watched)) menuShown(event->type() == QEvent::Show);
        break;
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() == Qt::ApplicationActive)
            resume();
        else
            hidePointer();
        break;
    case QEvent::WindowActivate:
        if (watched == window()) resume();
        break;
    case QEvent::WindowDeactivate:
        if (watched == window()) hidePointer();
        break;
    default:
        break;
    }
    return false;
}

void VandrelCursorOverlay::paintEvent(QPaintEvent* event) {
    // Asked for by a repaint of what lies beneath, away from the pointer.
    if (!event->rect().intersects(model_.painted().toAlignedRect())) return;
    QPainter painter(this);
    model_.draw(painter, now());
}

} // namespace kr
