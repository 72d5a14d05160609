#include "State/InputScene.h"

#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using D = InputSceneDevice;
using S = InputScene;

const auto kDeviceFields = std::make_tuple(Field{"uid", &D::uid}, Field{"name", &D::name},
                                           Field{"strips", &D::strips}, Field{"pairs", &D::pairs});
const auto kSceneFields =
    std::make_tuple(Field{"id", &S::id}, Field{"name", &S::name}, Field{"strips", &S::strips},
                    Field{"pairs", &S::pairs}, Field{"devices", &S::devices});

} // namespace

void to_json(nlohmann::json& j, const InputSceneDevice& device) {
    j = jsonfields::writeFields(device, kDeviceFields);
}

void from_json(const nlohmann::json& j, InputSceneDevice& device) {
    device = jsonfields::readFields<InputSceneDevice>(j, kDeviceFields);
}

void to_json(nlohmann::json& j, const InputScene& scene) {
    j = jsonfields::writeFields(scene, kSceneFields);
}

void from_json(const nlohmann::json& j, InputScene& scene) {
    scene = jsonfields::readFields<InputScene>(j, kSceneFields);
}

} // namespace kr
