/*
 * Looks the setting up on each call and keeps no copy here.
 */
#include "Kit/ReduceMotion.h"

#include "Platform/Settings/UserDefaults.h"

namespace kr {

bool reduceMotion() {
    return UserDefaults::standard().get<bool>(kReduceMotionKey).value_or(false);
}

} // namespace kr
