/*
 * Runs the custom pointer of one window from a timer. tick() checks the gates, has the model work
 * out what changed and hands that area to lay(), which writes straight into the window's backing
 * store or, when that is not possible, asks Qt for a repaint that ends in paintEvent(). Both ways
 * share beneath_ and beneathRect_, the window's pixels without the pointer, and must leave them
 * matching what is on screen. The event filter supplies the pointer's place, the menu depth and
 * the activation changes that hide the pointer or start it again.
 */
#include "KorvalinDesktopKit/VandrelCursorOverlay.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <chrono>
#include <cstring>

namespace kr {
namespace {

constexpr int tickMilliseconds = 16;

// A shown window-modal window that stands on this one: a sheet. Asked of the
// application's few platform windows: a search of every widget in the window,
// sixty times a second, cost more than the rest of an idle tick.
bool hasSheet(const QWidget* window) {
    // The handle is null until the window has a platform window; nothing can stand on it then, so
    // the answer is no.
    const QWindow* handle = window->windowHandle();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return handle && std::any_of(windows.begin(), windows.end(), [handle](const QWindow* w) {
               return w->isVisible() && w->modality() == Qt::WindowModal &&
                      w->transientParent() == handle;
           });
}

// Copies `from`'s pixels in `area` into `to` at `at`; the two images share a
// format (the kept pixels are cut from the window's picture).
void copyPixels(const QImage& from, const QRect& area, QImage& to, QPoint at) {
    // Works in whole bytes per pixel, 4 for a 32-bit picture, which is why picture() refuses
    // depths that are not a multiple of 8. Nothing is clipped here: both areas must lie inside
    // their images.
    const int bytes = from.depth() / 8;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(to.scanLine(at.y() + y) + at.x() * bytes,
                    from.constScanLine(area.y() + y) + area.x() * bytes,
                    size_t(area.width()) * size_t(bytes));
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
              // The QPointer is null once the window is destroyed, so a restore() during teardown
              // reads a default cursor and sets none.
              return window ? window->cursor() : QCursor();
          },
          [window = QPointer<QWidget>(content->window())](const QCursor& c) {
              if (window) window->setCursor(c);
          }) {
    // Besides letting clicks through, this keeps childAt() in tick() from finding the overlay
    // instead of the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(content->rect());
    raise();
    // The content's events pass both this filter and the application's, so whatever eventFilter()
    // does for them must bear being done twice, as setGeometry() and raise() do.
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

// A steady clock, so that the differences the model takes do not jump when the wall clock is set.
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
    // No value and an empty area differ: the first hides the pointer, the second leaves it shown
    // and repaints nothing.
    if (!dirty) return hidePointer();
    // Comes before the empty check, so that a cursor set by other code is replaced even while the
    // pointer stands still.
    systemCursor_.ensureSuppressed();
    if (dirty->isEmpty()) return;
    shownAt_ = input.now;
    lay(*dirty);
}

// Runs on every gated tick, so it must cost little when nothing is shown: the area is then empty
// and no painting follows.
void VandrelCursorOverlay::hidePointer() {
    systemCursor_.restore();
    const QRectF dirty = model_.restore();
    if (!dirty.isEmpty()) lay(dirty);
}

void VandrelCursorOverlay::lay(const QRectF& dirty) {
    if (layIntoPicture(dirty)) return;
    // Qt repaints the old picture's area too, and keeps the new one's.
    beneath_ = QImage();
    // With nothing kept, the next keepBeneath() copies the whole area afresh instead of patching
    // old pixels.
    beneathRect_ = QRect();
    update(dirty.toAlignedRect());
}

// The window's pixels come back where the picture was, those under the new
// picture are kept, and the picture is drawn over them: no widget repaints.
bool VandrelCursorOverlay::layIntoPicture(const QRectF& dirty) {
    if (!picture()) return false;
    QWidget* win = window();
    QBackingStore* backing = win->backingStore();
    const QPoint offset = mapTo(win, QPoint());
    // In the window's logical coordinates; the copies below use inPicture() for device pixels
    // instead.
    const QRect laid = dirty.toAlignedRect().translated(offset) & win->rect();
    backing->beginPaint(laid);
    // Asked again: beginning may hand out another buffer.
    QImage& image = *static_cast<QImage*>(backing->paintDevice());
    // The old pixels go back before the new ones are copied. The two areas usually overlap, and in
    // the other order the old pointer would be kept as part of the window.
    if (!beneath_.isNull()) copyPixels(beneath_, beneath_.rect(), image, beneathRect_.topLeft());
    beneathRect_ = model_.visible() ? inPicture(model_.painted(), image) : QRect();
    beneath_ = beneathRect_.isEmpty() ? QImage() : image.copy(beneathRect_);
    if (model_.visible()) {
        QPainter painter(&image);
        painter.translate(offset);
        // The clip matches the area just kept. Anything drawn outside it could not be taken away
        // by the next step.
        painter.setClipRect(model_.painted());
        model_.draw(painter, shownAt_);
    }
    backing->endPaint();
    backing->flush(laid, win->windowHandle());
    return true;
}

QImage* VandrelCursorOverlay::picture() const {
    const QWidget* win = window();
    QBackingStore* backing = win->backingStore();
    const QWindow* handle = win->windowHandle();
    // After a resize the store's size differs from the window's until Qt paints again, and lay()
    // goes through Qt meanwhile.
    if (!pictureReady_ || !backing || !handle || !handle->isExposed() ||
        handle->format().hasAlpha() || backing->size() != win->size())
        return nullptr;
    QPaintDevice* device = backing->paintDevice();
    // The cast below holds just for a raster store, whose device is a QImage.
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    return image->depth() % 8 ? nullptr : image;
}

QRect VandrelCursorOverlay::inPicture(const QRectF& area, const QImage& image) const {
    // Aligning rounds outward, so partly covered pixels are kept too: at scale 1.5, x 5 and width
    // 11 give 7.5 to 24, hence pixels 7 up to 24.
    const qreal scale = image.devicePixelRatio();
    const QRectF inWindow = area.translated(mapTo(window(), QPoint()));
    return QRectF(inWindow.topLeft() * scale, inWindow.size() * scale).toAlignedRect() &
           image.rect();
}

void VandrelCursorOverlay::keepBeneath(const QRegion& region, const QImage& image) {
    const QRect area = model_.visible() ? inPicture(model_.painted(), image) : QRect();
    if (area != beneathRect_ || beneath_.isNull()) {
        // A picture shown through Qt: the repaint covers all of it.
        beneathRect_ = area;
        beneath_ = area.isEmpty() ? QImage() : image.copy(area);
        return;
    }
    // Outside the repainted region the picture still shows the pointer, so copying from there
    // would bake it into the kept pixels.
    for (const QRect& painted : region) {
        const QRect kept = inPicture(painted, image) & area;
        if (!kept.isEmpty()) copyPixels(image, kept, beneath_, kept.topLeft() - area.topLeft());
    }
}

void VandrelCursorOverlay::resume() {
    model_.resume(now());
    // Posted, so that the event being filtered reaches its receiver before the tick asks about the
    // window's state.
    QTimer::singleShot(0, this, &VandrelCursorOverlay::tick);
}

void VandrelCursorOverlay::menuShown(bool shown) {
    if (shown) {
        ++menuTrackingDepth_;
        hidePointer();
    } else {
        // Submenus nest: with two open, closing one leaves depth 1 and mayShow() still refuses.
        // The floor covers a menu that was already open when the overlay was made.
        menuTrackingDepth_ = std::max(menuTrackingDepth_ - 1, 0);
        resume();
    }
}

// The window's own events, before any widget sees them: a move that no widget
// tracks still reaches the window.
void VandrelCursorOverlay::followPointer(QObject* watched, const QEvent* event) {
    if (watched != window()->windowHandle()) return;
    // Leave is tested first because it carries no position; the other types passed in are all
    // single-point events.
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
        // A new child is stacked on top. Raising waits for the event loop because ChildAdded can
        // arrive while the child is still being constructed.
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
        // Other widgets of the window receive this event as well, so just the top-level one
        // counts.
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

// Qt paints the overlay after everything beneath it in the same region.
void VandrelCursorOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QBackingStore* backing = window()->backingStore();
    // False when the widget is rendered into some other device, such as a grab, whose pixels say
    // nothing about the window's picture. Keeping must come before the drawing below, while the
    // region is still free of the pointer.
    if (backing && painter.paintEngine()->paintDevice() == backing->paintDevice()) {
        pictureReady_ = true;
        if (const QImage* image = picture()) keepBeneath(event->region(), *image);
    }
    // Asked for by a repaint of what lies beneath, away from the pointer.
    if (!model_.visible() || !event->rect().intersects(model_.painted().toAlignedRect())) return;
    painter.setClipRect(model_.painted(), Qt::IntersectClip);
    model_.draw(painter, shownAt_);
}

} // namespace kr
