/*
 * Maps the curves and the clip colour to JSON and back through one key table, so both directions
 * use the same names.
 */
#include "State/ShapesConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using Shapes = ShapesConfig;

// With keepDefault a partial object loads: {"clipColorR": 0.5} gives red 0.5 and leaves green and
// blue at 1.0.
const auto kShapesFields =
    std::make_tuple(Field{"waveCurve", &Shapes::waveCurve, WhenAbsent::keepDefault},
                    Field{"colorCurve", &Shapes::colorCurve, WhenAbsent::keepDefault},
                    Field{"clipColorR", &Shapes::clipColorR, WhenAbsent::keepDefault},
                    Field{"clipColorG", &Shapes::clipColorG, WhenAbsent::keepDefault},
                    Field{"clipColorB", &Shapes::clipColorB, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const ShapesConfig& config) {
    j = jsonfields::writeFields(config, kShapesFields);
}

void from_json(const nlohmann::json& j, ShapesConfig& config) {
    config = jsonfields::readFields<ShapesConfig>(j, kShapesFields);
}

} // namespace kr
