#pragma once

#include "Kit/FrameClock.h"
#include "Kit/VXJuice.h"
#include "Platform/Settings/DefaultsValue.h"

#include <QWidget>
#include <functional>

namespace kr {

class Actions;
class KRHeader;
class KRStageCanvas;
class KRTransportStrip;
class LooperState;
class ViewTuningState;

// The main window's content in the Korvalin look: the header, the stage and,
// while "showTransportStrip" is on (always in a snapshot), the transport
// strip, which slides in from the bottom on a spring and dithers in. Main thread.
class KRStageView final : public QWidget {
public:
    static constexpr int kHeaderHeight = 34;
    static constexpr int kInset = 8;
    // Between the stage and the strip.
    static constexpr int kStripGap = 4;
    static constexpr double kStripResponse = 0.36;
    static constexpr double kStripDamping = 0.9;

    // actions, viewTuning and onNewSession may be absent. snapshot: drawn by
    // the snapshot harness.
    KRStageView(LooperState& state, Actions* actions, ViewTuningState* viewTuning, bool snapshot,
                std::function<void()> onNewSession, FrameClock& clock = FrameClock::main(),
                QWidget* parent = nullptr);

    // The main window's stage, as ContentView builds it in the Korvalin look.
    static QWidget* forContentView(LooperState& state, Actions* actions,
                                   ViewTuningState* viewTuning, std::function<void()> onNewSession);

    KRHeader* header() const { return header_; }
    KRStageCanvas* canvas() const { return canvas_; }
    KRTransportStrip* strip() const { return strip_; }
    // Whether the strip is shown or on its way in.
    bool showStrip() const;
    // How far the strip is in: 0 out, 1 in.
    double stripPosition() const { return stripSpring_.x; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stripToggled();
    void stepStrip(const FrameTick& frame);
    void place();

    bool snapshot_;
    FrameClock& clock_;
    DefaultsValue<bool> storedStrip_{"showTransportStrip", false};
    KRHeader* header_;
    KRStageCanvas* canvas_;
    KRTransportStrip* strip_;
    // The strip in its dither-in, or the strip itself in a snapshot.
    QWidget* stripBox_;
    VXJuice::Spring stripSpring_;
    Subscription stripFrames_;
};

} // namespace kr
