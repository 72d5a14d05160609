#pragma once

#include "Platform/Text/UUID.h"
#include "State/InputChannelPair.h"
#include "State/InputStrip.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// One device's share of a scene.
struct InputSceneDevice {
    std::string uid{};
    std::string name{};
    std::vector<InputStrip> strips{};
    std::vector<InputChannelPair> pairs{};

    bool operator==(const InputSceneDevice&) const = default;
};

// A named, recallable input mix. Scenes of the collection hold their devices;
// the older per-device scenes hold one device's strips and pairs and no devices.
struct InputScene {
    UUID id{};
    std::string name{};
    std::vector<InputStrip> strips{};
    std::optional<std::vector<InputChannelPair>> pairs{};
    std::optional<std::vector<InputSceneDevice>> devices{};

    bool operator==(const InputScene&) const = default;
};

// Every key required; a scene's "pairs" and "devices" may be absent.
void to_json(nlohmann::json& j, const InputSceneDevice& device);
void from_json(const nlohmann::json& j, InputSceneDevice& device);
void to_json(nlohmann::json& j, const InputScene& scene);
void from_json(const nlohmann::json& j, InputScene& scene);

} // namespace kr
