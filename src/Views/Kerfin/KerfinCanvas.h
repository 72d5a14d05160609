#pragma once

#include <QWidget>
#include <functional>

class QPainter;

namespace kr {

class KerfinState;
class ViewTuningState;

// A sampler canvas: paints from the state with its drawing routine and hands
// each click of the primary button, where it was released, to onTap with its
// own size. The window repaints it every frame.
class KerfinCanvas : public QWidget {
public:
    using Draw = void (*)(QPainter&, QSizeF, const KerfinState&, const ViewTuningState&);
    using OnTap = std::function<void(QPointF, QSizeF, Qt::KeyboardModifiers)>;

protected:
    KerfinCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap, Draw draw,
                 QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    KerfinState& state_;
    ViewTuningState& tuning_;
    OnTap onTap_;
    Draw draw_;
};

// The whole loaded sample.
class KerfinTimelineCanvas final : public KerfinCanvas {
public:
    KerfinTimelineCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap,
                         QWidget* parent = nullptr);
};

// The selected section, zoomed.
class KerfinMainWaveCanvas final : public KerfinCanvas {
public:
    KerfinMainWaveCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap,
                         QWidget* parent = nullptr);
};

} // namespace kr
