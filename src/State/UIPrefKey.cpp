/*
 * Looks up the stored look and leaves the fallback to resolveMode, which needs no access to the
 * defaults.
 */
#include "State/UIPrefKey.h"

#include "Platform/Settings/UserDefaults.h"

namespace kr::UIPrefKey {

UIMode resolveMode(const std::optional<std::string>& stored) {
    return stored && *stored == rawValue(UIMode::legacy) ? UIMode::legacy : UIMode::korvalin;
}

UIMode currentMode() {
    return resolveMode(UserDefaults::standard().get<std::string>(kUIMode));
}

} // namespace kr::UIPrefKey
