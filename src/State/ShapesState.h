#pragma once

#include "Platform/Queues/Observable.h"
#include "State/SRGBColor.h"
#include "State/ShapesConfig.h"

namespace kr {

// The Shapes settings the waveforms are drawn with: both transfer curves
// linear and a white clip colour until the configuration's are applied. Each
// property notifies only when its value changes. Main thread.
class ShapesState {
public:
    ShapesState() = default;
    ShapesState(const ShapesState&) = delete;
    ShapesState& operator=(const ShapesState&) = delete;

    // The curve editor assigns these directly, tables already rebuilt.
    Observable<BezierTransfer> waveCurve;
    Observable<BezierTransfer> colorCurve;
    // Always the three components below, for drawing.
    Observable<SRGBColor> clipColor{SRGBColor{1, 1, 1}};
    Observable<double> clipColorR{1.0};
    Observable<double> clipColorG{1.0};
    Observable<double> clipColorB{1.0};

    void apply(const ShapesConfig& config);
    void setClipColor(double r, double g, double b);
    // For the configuration file; clipColor is derived, not stored.
    ShapesConfig snapshot() const;
};

} // namespace kr
