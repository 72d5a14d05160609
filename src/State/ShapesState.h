#pragma once

#include "Platform/Observable.h"
#include "State/ShapesConfig.h"

namespace kr {

// The Shapes settings the waveforms are drawn with: both transfer curves
// linear and a white clip colour until the configuration's are applied. Main thread.
class ShapesState {
public:
    ShapesState() = default;
    ShapesState(const ShapesState&) = delete;
    ShapesState& operator=(const ShapesState&) = delete;

    Observable<BezierTransfer> waveCurve;
    Observable<BezierTransfer> colorCurve;
    Observable<double> clipColorR{1.0};
    Observable<double> clipColorG{1.0};
    Observable<double> clipColorB{1.0};

    void apply(const ShapesConfig& config);
    // For the configuration file.
    ShapesConfig snapshot() const;
};

} // namespace kr
