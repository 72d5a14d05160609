#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace kr {

// Two channels of one device joined as a stereo pair; left stands for the pair.
struct InputChannelPair {
    int64_t left = 0;     // channel index from 0
    int64_t right = 0;    // channel index from 0
    float balance = 0.0f; // −1 ... +1

    bool operator==(const InputChannelPair&) const = default;
};

// "left", "right", "balance": all required; the balance is read legal.
void to_json(nlohmann::json& j, const InputChannelPair& pair);
void from_json(const nlohmann::json& j, InputChannelPair& pair);

} // namespace kr
