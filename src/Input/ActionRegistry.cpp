/*
 * Keeps actions in a hash map for lookup and their ids in a separate list for order. Both grow
 * together, so every listed id is also in the map.
 */
#include "Input/ActionRegistry.h"

namespace kr {

void ActionRegistry::registerAction(RegisteredAction action) {
    // Copied before the action is moved into the map, since the key is still needed then.
    auto id = action.id;
    if (!byId_.contains(id)) orderedIds_.push_back(id);
    byId_.insert_or_assign(std::move(id), std::move(action));
}

const RegisteredAction* ActionRegistry::action(std::string_view id) const {
    auto found = byId_.find(std::string(id));
    return found == byId_.end() ? nullptr : &found->second;
}

// The closure is copied first: it may register or replace actions while it runs.
void ActionRegistry::fire(std::string_view id) const {
    if (auto* found = action(id); found && found->press) {
        // Replacing the action in the map would otherwise destroy the closure in the middle of its
        // call.
        auto press = found->press;
        press();
    }
}

void ActionRegistry::release(std::string_view id) const {
    if (auto* found = action(id); found && found->release) {
        auto release = found->release;
        release();
    }
}

// Returns copies, in registration order, which stay valid when the registry changes later.
std::vector<RegisteredAction> ActionRegistry::actionsInCategory(ActionCategory category) const {
    std::vector<RegisteredAction> actions;
    for (const auto& id : orderedIds_) {
        auto found = byId_.find(id);
        if (found != byId_.end() && found->second.category == category)
            actions.push_back(found->second);
    }
    return actions;
}

std::vector<RegisteredAction> ActionRegistry::allActions() const {
    std::vector<RegisteredAction> actions;
    actions.reserve(orderedIds_.size());
    for (const auto& id : orderedIds_)
        actions.push_back(byId_.at(id));
    return actions;
}

} // namespace kr
