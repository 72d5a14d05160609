/*
 * Binds target names to calls on Actions, in three tables by what the caller supplies: nothing, a
 * normalized float or an integer step. The entries hold the Actions by reference, so that object
 * must outlive their use.
 */
#include "State/PerformerTargets.h"

#include "State/Actions.h"

namespace kr {

PerformerTargets::PerformerTargets(Actions& a) {
    // Loop points at the play head, never in the middle of a session operation.
    const auto loopSet = [&a](void (Actions::*set)(std::optional<int64_t>)) {
        // The member pointer is captured by value because the outer lambda's parameter is gone
        // once it returns.
        return [&a, set] {
            if (!a.sessionOperationRunning()) (a.*set)(std::nullopt);
        };
    };
    toggles = {
        {"playStop", [&a] { a.playStop(); }},
        {"recToggle", [&a] { a.recToggle(); }},
        {"rewind", [&a] { a.rewind(); }},
        {"revToggle", [&a] { a.revToggle(); }},
        {"speedHalf", [&a] { a.speedHalf(); }},
        {"speedDouble", [&a] { a.speedDouble(); }},
        {"clear", [&a] { a.clear(); }},
        {"loopSetIn", loopSet(&Actions::loopSetIn)},
        {"loopSetOut", loopSet(&Actions::loopSetOut)},
        {"loopToggle", [&a] { a.loopToggle(); }},
        {"linearInterp", [&a] { a.toggleLinearInterp(); }},
        {"cleanStack", [&a] { a.toggleCleanStack(); }},
        {"overwriteToggle", [&a] { a.toggleOverwrite(); }},
        {"chew", [&a] { a.chew(); }},
        {"flatten", [&a] { a.flatten(); }},
        {"eat", [&a] { a.eat(); }},
        {"popRef", [&a] { a.popReference(); }},
        {"divMultiply", [&a] { a.multiplyDivisions(); }},
        {"divDivide", [&a] { a.divideDivisions(); }},
    };
    // For a norm from 0 to 1, the volumes run from 0 to 2, with 0.5 giving 1, and the pan from -1
    // to 1, with 0.25 giving -0.5.
    continuous = {
        {"inputVol", [&a](float norm) { a.setInputVol(2 * norm); }},
        {"inputPan", [&a](float norm) { a.setInputPan(2 * norm - 1); }},
        {"playVol", [&a](float norm) { a.setPlayVol(2 * norm); }},
    };
    relative = {{"cursor", [&a](int64_t delta) { a.scrubCursor(delta); }}};
}

} // namespace kr
