/*
 * Converts input scenes and their device entries to and from JSON, one table of keys and members
 * per type serving both directions.
 */
#include "State/InputScene.h"

#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using SceneDevice = InputSceneDevice;
using Scene = InputScene;

// These strings are the JSON keys, so renaming one also changes what is looked up in scenes
// already saved.
const auto kSceneDeviceFields =
    std::make_tuple(Field{"uid", &SceneDevice::uid}, Field{"name", &SceneDevice::name},
                    Field{"strips", &SceneDevice::strips}, Field{"pairs", &SceneDevice::pairs});
const auto kSceneFields = std::make_tuple(
    Field{"id", &Scene::id}, Field{"name", &Scene::name}, Field{"strips", &Scene::strips},
    Field{"pairs", &Scene::pairs}, Field{"devices", &Scene::devices});

} // namespace

void to_json(nlohmann::json& j, const InputSceneDevice& device) {
    j = jsonfields::writeFields(device, kSceneDeviceFields);
}

void from_json(const nlohmann::json& j, InputSceneDevice& device) {
    device = jsonfields::readFields<InputSceneDevice>(j, kSceneDeviceFields);
}

void to_json(nlohmann::json& j, const InputScene& scene) {
    j = jsonfields::writeFields(scene, kSceneFields);
}

// The scene is read in full before the assignment, so an exception while reading leaves the old
// value untouched.
void from_json(const nlohmann::json& j, InputScene& scene) {
    scene = jsonfields::readFields<InputScene>(j, kSceneFields);
}

} // namespace kr
