#pragma once

namespace kr {
class ActionRegistry;
class Actions;
class KerfinState;
} // namespace kr

namespace kr::test {

// Fills the registry with every action of the program, no window opening.
// Apart because the action table's window opener shares its name with the views'.
void fillActionRegistry(ActionRegistry& registry, Actions& actions, KerfinState& kerfin);

} // namespace kr::test
