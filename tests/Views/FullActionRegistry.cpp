/*
 * Fills a registry through the action table, passing a callback that ignores its string argument.
 */
#include "FullActionRegistry.h"

#include "Input/ActionRegistry.h"
#include "Input/ActionTable.h"

namespace kr::test {

void fillActionRegistry(ActionRegistry& registry, Actions& actions, KerfinState& kerfin) {
    populateActionRegistry(registry, actions, kerfin, [](const std::string&) {});
}

} // namespace kr::test
