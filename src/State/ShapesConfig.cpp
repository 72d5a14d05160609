#include "State/ShapesConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using C = ShapesConfig;

const auto kFields = std::make_tuple(Field{"waveCurve", &C::waveCurve, WhenAbsent::keepDefault},
                                     Field{"colorCurve", &C::colorCurve, WhenAbsent::keepDefault},
                                     Field{"clipColorR", &C::clipColorR, WhenAbsent::keepDefault},
                                     Field{"clipColorG", &C::clipColorG, WhenAbsent::keepDefault},
                                     Field{"clipColorB", &C::clipColorB, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const ShapesConfig& config) {
    j = jsonfields::writeFields(config, kFields);
}

void from_json(const nlohmann::json& j, ShapesConfig& config) {
    config = jsonfields::readFields<ShapesConfig>(j, kFields);
}

} // namespace kr
