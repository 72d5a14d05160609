#pragma once

#include "State/BezierTransfer.h"

#include <nlohmann/json_fwd.hpp>

namespace kr {

// The Shapes settings as stored under "shapes" in config.json: the wave and
// colour transfer curves and the clip colour (sRGB components, not clamped).
struct ShapesConfig {
    BezierTransfer waveCurve;
    BezierTransfer colorCurve;
    double clipColorR = 1.0;
    double clipColorG = 1.0;
    double clipColorB = 1.0;

    bool operator==(const ShapesConfig&) const = default;
};

// Every key may be absent or null (its default then stands); a key of the
// wrong type, or a curve lacking one of its points, fails. All keys are written.
void to_json(nlohmann::json& j, const ShapesConfig& config);
void from_json(const nlohmann::json& j, ShapesConfig& config);

} // namespace kr
