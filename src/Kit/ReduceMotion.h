#pragma once

namespace kr {

inline constexpr const char* kReduceMotionKey = "reduceMotion";

// Whether animations show a still picture instead: the user-defaults key
// "reduceMotion", false when absent (the desktop offers no such setting to Qt).
bool reduceMotion();

} // namespace kr
