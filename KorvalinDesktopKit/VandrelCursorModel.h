#pragma once

#include "KorvalinDesktopKit/VandrelCursorContextStore.h"
#include "KorvalinDesktopKit/VandrelCursorHit.h"
#include "KorvalinDesktopKit/VandrelCursorPyramid.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace kr {

struct VandrelCursorSpark {
    QPointF point; // where it was born
    double born = 0;
    double seed = 0; // an angle: its sideways drift
};

// What the custom pointer does from tick to tick, apart from Qt: where and how
// it is drawn, its spark trail and the area each step must repaint.
class VandrelCursorModel {
public:
    static constexpr double refreshInterval = 0.05;
    static constexpr double sparkLife = 0.55;
    static constexpr size_t maxSparks = 80;

    struct Tick {
        QPointF point;       // the pointer in overlay coordinates
        QPointF screenPoint; // the same in screen coordinates, for the hits
        double now = 0;      // seconds
        bool reduceMotion = false;
        std::optional<VandrelCursorContext> explicitContext;
        std::optional<QColor> tint;
    };
    // Fills the accessibility chain under the pointer.
    using Refresh = std::function<void(std::vector<VandrelCursorHit>&)>;

    explicit VandrelCursorModel(double now = 0) : last_(now) {}

    // Hides the pointer; the area to repaint, empty when nothing was shown.
    QRectF restore();
    // After focus or a menu came back: the next tick counts from now and asks for hits at once.
    void resume(double now);
    // One step once every gate passed. Nothing when editable text is under the
    // pointer: the caller then hides. Otherwise the area to repaint: the old
    // and the new picture, empty when the pointer, its pose and its sparks
    // stand still.
    std::optional<QRectF> tick(const Tick& input, const Refresh& refresh);

    // The explicit context and tint the regions (else the fallbacks) give.
    static std::optional<VandrelCursorContext>
    explicitContext(const VandrelCursorContextStore* store, VandrelCursorContext fallback);
    static std::optional<QColor> tint(const VandrelCursorContextStore* store,
                                      std::optional<QColor> fallback);

    // Sparks, then the pyramid at the pointer, each with its glow.
    void draw(QPainter& painter, double now) const;

    bool visible() const { return visible_; }
    QPointF point() const { return point_; }
    QRectF painted() const { return painted_; }
    double sparkDistance() const { return sparkDistance_; }
    const std::vector<VandrelCursorSpark>& sparks() const { return sparks_; }
    const VandrelCursorPyramid& pyramid() const { return pyramid_; }
    VandrelCursorPyramid& pyramid() { return pyramid_; }
    // Shows the pointer at a point without a tick (for drawing a set state).
    void showAt(QPointF point, std::vector<VandrelCursorSpark> sparks);

private:
    // The pyramid with its glow as last drawn, around the hot spot at the
    // picture's middle: laid again while the pose stands.
    struct Picture {
        VandrelCursorPyramid pose;
        double scale = 1;
        QImage image;
    };
    const QImage& pyramidPicture(double scale) const;

    void ease(VandrelCursorContext context, const Tick& input, double k, double dt);
    void spawnSparks(QPointF point, double now);
    void ageSparks(double now);
    QRectF dirtyArea(QPointF point) const;

    VandrelCursorPyramid pyramid_;
    std::vector<VandrelCursorHit> hits_;
    std::vector<VandrelCursorSpark> sparks_;
    std::optional<QPointF> previous_;
    QPointF point_;
    QRectF painted_;
    double sparkDistance_ = 0;
    double last_ = 0;
    double lastContext_ = 0;
    bool visible_ = false;
    mutable std::optional<Picture> picture_;
};

} // namespace kr
