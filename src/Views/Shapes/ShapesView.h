#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace kr {

class BezierCurveEditor;
class ShapesState;

// The Shapes window's content: the wave and colour curves in their editors
// and the clip colour's well. Every change goes into the shared state, then
// through onPersist (none: it stays in memory).
class ShapesView final : public QWidget {
public:
    explicit ShapesView(ShapesState& shapes, std::function<void()> onPersist,
                        QWidget* parent = nullptr);

    BezierCurveEditor& waveEditor() const { return *waveEditor_; }
    BezierCurveEditor& colorEditor() const { return *colorEditor_; }
    // What the colour well hands back: an invalid colour is ignored.
    void chooseClipColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void persist();

    ShapesState& shapes_;
    std::function<void()> onPersist_;
    BezierCurveEditor* waveEditor_ = nullptr;
    BezierCurveEditor* colorEditor_ = nullptr;
};

} // namespace kr
