#pragma once

#include "KorvalinDesktopKit/VandrelCursorContextStore.h"
#include "KorvalinDesktopKit/VandrelCursorModel.h"
#include "KorvalinDesktopKit/VandrelSystemCursor.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kr {

// The custom pointer of a window: a click-through layer over the content that
// sixty times a second takes the pointer's place, decides whether it may show,
// and draws the pyramid and its sparks where it is, only when and where they
// changed. A change is laid straight into the window's picture over the
// window's own pixels, which the overlay keeps from beneath the pointer: asked
// through Qt, a repaint of a see-through layer repaints every widget beneath
// it. The place comes from the window's own pointer events: asking the
// display server for it in every tick would wait on a round trip each time.
class VandrelCursorOverlay final : public QWidget {
public:
    using ReduceMotion = std::function<bool()>;

    VandrelCursorOverlay(QWidget* content, std::shared_ptr<VandrelCursorContextStore> store,
                         ReduceMotion reduceMotion);
    ~VandrelCursorOverlay() override;

    VandrelCursorContext context = VandrelCursorContext::idle; // when no region is hovered
    std::optional<QColor> surfaceTint;                         // when no region has a tint
    bool enabled = true;

    const VandrelCursorModel& model() const { return model_; }
    VandrelCursorModel& model() { return model_; }
    const std::shared_ptr<VandrelCursorContextStore>& store() const { return store_; }
    // One tick now, as the timer would run it.
    void tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool mayShow() const;
    void hidePointer();
    // Shows the change in `dirty`: laid into the window's picture, or asked
    // of Qt when the picture cannot take it now.
    void lay(const QRectF& dirty);
    bool layIntoPicture(const QRectF& dirty);
    // The window's picture, once Qt has painted it at its current size, when
    // the window is opaque: a see-through one's is cleared where painting
    // begins.
    QImage* picture() const;
    // An area of the overlay in the picture's pixels.
    QRect inPicture(const QRectF& area, const QImage& image) const;
    // Qt has just painted the region beneath the overlay: keeps what it
    // painted under the pointer's picture.
    void keepBeneath(const QRegion& region, const QImage& image);
    void resume();
    void menuShown(bool shown);
    static double now();
    void followPointer(QObject* watched, const QEvent* event);

    VandrelCursorModel model_;
    std::shared_ptr<VandrelCursorContextStore> store_;
    ReduceMotion reduceMotion_;
    VandrelSystemCursor systemCursor_;
    QTimer timer_;
    int menuTrackingDepth_ = 0;
    // Where the pointer is on the screen while it is over the window; none
    // once it has left.
    std::optional<QPoint> pointer_;
    // The window's pixels under the pointer's picture, without it, and where
    // they lie in the window's picture; empty while nothing is drawn.
    QImage beneath_;
    QRect beneathRect_;
    // Qt has painted the window's picture since the overlay was made.
    bool pictureReady_ = false;
    // The time the pointer's picture stands for: a repaint between ticks
    // draws the picture the last tick laid.
    double shownAt_ = 0;
};

} // namespace kr
