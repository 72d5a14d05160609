#pragma once

#include "Audio/WriteFXKind.h"
#include "Audio/WriteFXStage.h"

#include <nlohmann/json_fwd.hpp>

namespace kr {

// The settings of the whole write-effect chain. `autoAttenuate` is not read by
// the chain: it switches the render's automatic output gain.
struct WriteVuzuzoveSettings {
    bool autoAttenuate = false;
    WriteFXStage attenuation{.sane = 0.2f};
    WriteFXStage toneLoss{.sane = 0.2f};
    WriteFXStage hiss{.sane = 0.1f};
    WriteFXStage saturate{.sane = 0.15f};
    WriteFXStage warp{.sane = 0.1f};
    WriteFXStage smear{.sane = 0.1f};
    WriteFXStage crush{.sane = 0.0f};

    WriteFXStage& stage(WriteFXKind kind);
    const WriteFXStage& stage(WriteFXKind kind) const;

    bool operator==(const WriteVuzuzoveSettings&) const = default;
};

// "autoAttenuate" and one object per stage under its raw value; every key is
// required, unknown keys are ignored.
void to_json(nlohmann::json& j, const WriteVuzuzoveSettings& settings);
void from_json(const nlohmann::json& j, WriteVuzuzoveSettings& settings);

} // namespace kr
