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
// and draws the pyramid and its sparks where it is, repainting only when and
// where they changed: a resting pointer costs no paint of the overlay or of
// what lies beneath it. The place comes from the
// window's own pointer events: asking the display server for it in every tick
// would wait on a round trip each time.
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
};

} // namespace kr
