#pragma once

#include "Input/ActionCategory.h"
#include "Input/RegisteredAction.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kr {

// The actions by id, in order of first registration. Main thread only.
class ActionRegistry {
public:
    ActionRegistry() = default;
    ActionRegistry(const ActionRegistry&) = delete;
    ActionRegistry& operator=(const ActionRegistry&) = delete;

    // A known id is replaced in place: it keeps the position of its first registration.
    void registerAction(RegisteredAction action);
    // Null when no action carries the id.
    const RegisteredAction* action(std::string_view id) const;
    // Unknown ids, and release of an action without one, do nothing.
    void fire(std::string_view id) const;
    void release(std::string_view id) const;

    std::vector<RegisteredAction> actionsInCategory(ActionCategory category) const;
    std::vector<RegisteredAction> allActions() const;
    const std::unordered_map<std::string, RegisteredAction>& byId() const { return byId_; }

private:
    std::unordered_map<std::string, RegisteredAction> byId_;
    std::vector<std::string> orderedIds_;
};

} // namespace kr
