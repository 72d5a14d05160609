#include "State/ShapesState.h"

namespace kr {

void ShapesState::apply(const ShapesConfig& config) {
    waveCurve = config.waveCurve;
    colorCurve = config.colorCurve;
    clipColorR = config.clipColorR;
    clipColorG = config.clipColorG;
    clipColorB = config.clipColorB;
}

ShapesConfig ShapesState::snapshot() const {
    return {waveCurve.get(), colorCurve.get(), clipColorR.get(), clipColorG.get(),
            clipColorB.get()};
}

} // namespace kr
