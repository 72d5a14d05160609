#pragma once

#include "KorvalinMode/KRRGB.h"

#include <array>

// The fixed colours of the stage.
namespace kr::KRPalette {

// Lane colours by track index modulo 4; the cursor takes the active track's.
inline constexpr std::array<KRRGB, 4> tracks = {KRRGB{77, 141, 230}, KRRGB{77, 204, 102},
                                                KRRGB{230, 153, 51}, KRRGB{179, 102, 230}};
// Loop markers while the loop is on, and both markers while it is off.
inline constexpr KRRGB loopIn{77, 204, 102};
inline constexpr KRRGB loopOut{230, 102, 77};
inline constexpr KRRGB loopDim{128, 128, 102};
inline constexpr KRRGB loopWash{77, 179, 230};
inline constexpr KRRGB refLine{179, 204, 255};
// Spikes of a lane whose level clips.
inline constexpr KRRGB clip{255, 51, 51};
inline constexpr KRRGB meterIn{204, 51, 77};
inline constexpr KRRGB meterOut{77, 140, 230};
inline constexpr KRRGB mutedWave{70, 78, 92};

} // namespace kr::KRPalette
