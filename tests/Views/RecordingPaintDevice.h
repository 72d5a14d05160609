/*
 * Lets a test paint with an ordinary QPainter and then read back which polygons were filled and
 * how. The painter takes its engine from the device and reports brush and hints to it before a
 * draw; the engine joins them with the polygon and appends the result to the device's list. Fills
 * stay in drawing order and add up over the device's life.
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPolygonF>
#include <memory>
#include <vector>

namespace kr::test {

// What a recording device of this size and resolution tells a painter of itself.
inline int recordedMetric(QPaintDevice::PaintDeviceMetric metric, QSize size, int dpi) {
    switch (metric) {
    case QPaintDevice::PdmWidth:
        return size.width();
    case QPaintDevice::PdmHeight:
        return size.height();
    case QPaintDevice::PdmDpiX:
    case QPaintDevice::PdmDpiY:
    case QPaintDevice::PdmPhysicalDpiX:
    case QPaintDevice::PdmPhysicalDpiY:
        return dpi;
    case QPaintDevice::PdmDevicePixelRatio:
        return 1;
    case QPaintDevice::PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    case QPaintDevice::PdmDepth:
        return 32;
    // Metrics not named above, such as the size in millimetres, answer 1.
    default:
        return 1;
    }
}

// A paint device that keeps every filled polygon with the brush colour, fill
// rule and antialiasing it was drawn with, instead of drawing it.
class RecordingPaintDevice final : public QPaintDevice {
public:
    struct Fill {
        QPolygonF polygon;
        QColor color;
        Qt::FillRule rule;
        bool antialiased;
    };

    RecordingPaintDevice(int width, int height)
        : width_(width), height_(height), engine_(std::make_unique<Engine>(fills_)) {}

    const std::vector<Fill>& fills() const { return fills_; }
    QPaintEngine* paintEngine() const override { return engine_.get(); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        // At 72 dpi one point equals one pixel.
        return recordedMetric(metric, {width_, height_}, 72);
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(std::vector<Fill>& fills) : QPaintEngine(AllFeatures), fills_(fills) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        // Only the parts flagged dirty are valid in the passed state, so the rest keeps its last
        // value.
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & DirtyBrush) brush_ = state.brush();
            if (state.state() & DirtyHints) hints_ = state.renderHints();
        }
        void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
            // Any mode other than WindingMode is recorded as odd-even.
            fills_.push_back({QPolygonF(QList<QPointF>(points, points + count)), brush_.color(),
                              mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill,
                              hints_.testFlag(QPainter::Antialiasing)});
        }
        // Pure virtual in QPaintEngine, so it needs a body; pixmaps leave no record.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    private:
        std::vector<Fill>& fills_;
        QBrush brush_;
        QPainter::RenderHints hints_;
    };

    int width_;
    int height_;
    // Stands before engine_, which holds a reference to it: built first, destroyed last.
    std::vector<Fill> fills_;
    std::unique_ptr<Engine> engine_;
};

} // namespace kr::test
