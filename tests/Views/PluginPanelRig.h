#pragma once

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/AUPluginHost.h"
#include "Platform/Plugins/LV2PluginComponents.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "support/Eventually.h"
#include "support/TestPlugins.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <chrono>
#include <memory>

namespace kr::test {

// The looper state synced from real plug-in containers that real Actions fill
// through a plug-in host over the LV2 test bundles, all on a manual main queue.
struct PluginPanelRig {
    static constexpr uint32_t kMaxFrames = 512;

    PluginPanelRig() {
        MainQueue::install(&queue);
        actions.attach({.pluginHost = &host,
                        .instrumentRack = rack.get(),
                        .inputAUChain = inputChain.get(),
                        .outputAUChain = outputChain.get()});
        state.startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, rack, inputChain,
                        outputChain);
    }
    ~PluginPanelRig() { MainQueue::install(nullptr); }

    // Runs loads and the sync (a quarter second at a time: one mirror refresh)
    // until `done` holds.
    bool settle(const std::function<bool()>& done) {
        return eventually([&] {
            queue.advance(std::chrono::milliseconds(250));
            return done();
        });
    }

    struct TestPath {
        TestPath() { useTestPluginPath(); }
    } testPath; // before the world is made
    ManualMainQueue queue;
    LV2PluginComponents components;
    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>(96000, 48000);
    TapeSlots slots;
    Actions actions{*transport, slots, TapeSlots::kSlotCapacity};
    AUPluginHost host{components, queue, kTestSampleRate, kMaxFrames};
    std::shared_ptr<AUInstrumentRack> rack = std::make_shared<AUInstrumentRack>(kMaxFrames);
    std::shared_ptr<AUEffectChain> inputChain = std::make_shared<AUEffectChain>(kMaxFrames);
    std::shared_ptr<AUEffectChain> outputChain = std::make_shared<AUEffectChain>(kMaxFrames);
    // Last: its sync stops first.
    LooperState state;
};

// The titles of a menu's entries, separators left out.
inline QStringList entries(const QMenu& menu) {
    QStringList titles;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator()) titles << action->text();
    return titles;
}

// Triggers the entry with this title; false when there is none.
inline bool choose(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) {
            action->trigger();
            return true;
        }
    return false;
}

} // namespace kr::test
