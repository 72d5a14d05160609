#pragma once

#include "MIDI/MIDIController.h"
#include "Platform/MIDI/VirtualMidiSystem.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"

#include <functional>
#include <memory>

namespace kr::test {

// A controller on the virtual MIDI system, its looper and a main queue
// pumped by hand. The configuration lives in the looper's folder.
struct MidiRig {
    MidiRig() {
        MainQueue::install(&queue);
        MidiSystem::install(&midi);
    }
    ~MidiRig() {
        controller.reset();
        MidiSystem::install(nullptr);
        MainQueue::install(nullptr);
    }

    void configure(const std::function<void(KorvalinConfig&)>& change) {
        auto config = KorvalinConfig::load(looper.actions.configFolder());
        change(config);
        config.save(looper.actions.configFolder());
    }
    KorvalinConfig config() const { return KorvalinConfig::load(looper.actions.configFolder()); }

    std::string start() {
        return printedBy([&] { controller->start(); });
    }
    // Runs the main queue until the condition holds.
    bool until(const std::function<bool()>& condition) {
        return eventuallyOnMain(queue, condition);
    }
    // Plays messages from a source and waits until the main queue handled
    // them all: a marker control change, bound to an action, follows them.
    // The action table is empty afterwards.
    void play(MidiObjectRef source, const std::vector<std::vector<uint8_t>>& messages) {
        int marked = 0;
        controller->bindAction("cc:127:15", {"marker", [&] { ++marked; }, {}});
        for (const auto& message : messages)
            ASSERT_TRUE(midi.play(source, message));
        ASSERT_TRUE(midi.play(source, std::vector<uint8_t>{0xBF, 127, 127}));
        ASSERT_TRUE(until([&] { return marked == 1; }));
        controller->clearActionBindings();
    }

    ManualMainQueue queue;
    VirtualMidiSystem midi;
    LooperRig looper;
    LooperState state;
    std::shared_ptr<MIDIController> controller =
        std::make_shared<MIDIController>(looper.actions, state);
};

} // namespace kr::test
