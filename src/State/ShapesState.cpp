/*
 * Carries the Shapes settings between the stored configuration and the observed properties, with
 * the clip colour set through one method.
 */
#include "State/ShapesState.h"

namespace kr {

void ShapesState::apply(const ShapesConfig& config) {
    waveCurve = config.waveCurve;
    colorCurve = config.colorCurve;
    setClipColor(config.clipColorR, config.clipColorG, config.clipColorB);
}

void ShapesState::setClipColor(double r, double g, double b) {
    clipColorR = r;
    clipColorG = g;
    clipColorB = b;
    // Comes after the three assignments because it is put together from their new values.
    clipColor = SRGBColor{clipColorR.get(), clipColorG.get(), clipColorB.get()};
}

ShapesConfig ShapesState::snapshot() const {
    return {waveCurve.get(), colorCurve.get(), clipColorR.get(), clipColorG.get(),
            clipColorB.get()};
}

} // namespace kr
