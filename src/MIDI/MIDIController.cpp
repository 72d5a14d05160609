#include "MIDI/MIDIController.h"

#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"

#include <algorithm>
#include <cstdio>

namespace kr {

MIDIController::MIDIController(Actions& actions, LooperState& state)
    : actions_(actions), state_(state) {
}

std::string MIDIController::actionKey(std::string_view kind, int64_t number, int64_t channel) {
    return std::string(kind) + ":" + std::to_string(number) + ":" + std::to_string(channel);
}

const std::array<MIDIController::TargetName, 23>& MIDIController::targetNames() {
    // clang-format off
    static constexpr std::array<TargetName, 23> names{{
        {"playStop", "Play/Stop"},         {"recToggle", "Record"},
        {"rewind", "Rewind"},              {"revToggle", "Reverse"},
        {"speedHalf", "Half Speed"},       {"speedDouble", "Double Speed"},
        {"clear", "Clear"},                {"loopSetIn", "Loop In"},
        {"loopSetOut", "Loop Out"},        {"loopToggle", "Loop Toggle"},
        {"linearInterp", "Linear Interp"}, {"cleanStack", "Clean Stack"},
        {"cursor", "Cursor"},              {"overwriteToggle", "Overwrite"},
        {"chew", "Chew"},                  {"flatten", "Flatten"},
        {"eat", "Eat"},                    {"popRef", "Pop Ref"},
        {"divMultiply", "Div x2"},         {"divDivide", "Div /2"},
        {"inputVol", "Input Volume"},      {"inputPan", "Input Pan"},
        {"playVol", "Play Volume"},
    }};
    // clang-format on
    return names;
}

std::optional<std::string_view> MIDIController::targetName(std::string_view id) {
    const auto& names = targetNames();
    const auto it = std::ranges::find(names, id, &TargetName::id);
    if (it == names.end()) return std::nullopt;
    return it->name;
}

void MIDIController::toggleLearnMode() {
    isLearning = !isLearning;
    learnTarget.reset();
    state_.midiLearnActive = isLearning;
    state_.midiLearnTarget = std::nullopt;
    std::printf("MIDI: learn %s\n", isLearning ? "ON" : "OFF");
    std::fflush(stdout);
}

void MIDIController::setMCUOutput(const std::optional<std::string>& name) {
    auto config = KorvalinConfig::load(actions_.configFolder());
    config.mcuOutputName = name;
    config.save(actions_.configFolder());
    state_.mcuOutputName = name;
}

void MIDIController::connectSources() {
    const auto wanted = KorvalinConfig::load(actions_.configFolder()).mcuInputName;
    for (const std::string& source : state_.midiSources.get()) {
        if (wanted && source != *wanted) continue;
        if (std::ranges::find(connectedSources_, source) == connectedSources_.end())
            connectedSources_.push_back(source);
        std::printf("MIDI in: %s\n", source.c_str());
    }
    std::fflush(stdout);
}

void MIDIController::disconnectAllSources() {
    for (const std::string& source : state_.midiSources.get())
        std::erase(connectedSources_, source);
}

} // namespace kr
