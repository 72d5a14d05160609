/*
 * Provides a plugin unit and a component host for tests that need no real plugin. The host queues
 * instantiation requests; the test builds a result, which may carry a FakeUnit, and hands it over
 * with answer. The unit's public fields are both its script and its record: the test sets
 * refusals, bus count, name and blocks beforehand, and reads formats and the allocated flag
 * afterwards.
 */
#pragma once

#include "Platform/Plugins/PluginComponents.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

// A render block that leaves its output as it is.
class SilentRenderBlock final : public RenderBlock {
public:
    // Reports success without pulling input or writing to the buffers, so samples already in them
    // remain.
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t, int64_t, AudioBufferList,
                        PullInputBlock*) override {
        return kRenderNoError;
    }
};

// A unit that records what the host did to it.
class FakeUnit final : public PluginUnit {
public:
    explicit FakeUnit(PluginDescription description) : description_(std::move(description)) {}

    const PluginDescription& description() const override { return description_; }
    std::optional<std::string> componentName() const override { return name; }
    // The input count can be changed through inputBuses, but there is one output bus whatever the
    // test sets.
    int64_t busCount(BusScope scope) const override {
        return scope == BusScope::input ? inputBuses : 1;
    }
    // Ignores the bus number, while setBusFormat refuses any bus but 0.
    StreamFormat busFormat(BusScope scope, int64_t) const override {
        return scope == BusScope::input ? inputFormat : outputFormat;
    }
    std::expected<void, PluginError> setBusFormat(BusScope scope, int64_t bus,
                                                  const StreamFormat& format) override;
    uint32_t maximumFramesToRender() const override { return 256; }
    std::expected<void, PluginError> allocateRenderResources() override;
    void deallocateRenderResources() override;
    std::shared_ptr<RenderBlock> renderBlock() const override { return block; }
    std::shared_ptr<MidiBlock> midiBlock() const override { return midi; }

    // Reset it to act as a unit that has no component name.
    std::optional<std::string> name = "Fake";
    int64_t inputBuses = 1;
    StreamFormat inputFormat{44100, 1};
    StreamFormat outputFormat{44100, 1};
    bool refuseFormat = false;
    bool refuseAllocation = false;
    bool allocated = false;
    std::shared_ptr<RenderBlock> block = std::make_shared<SilentRenderBlock>();
    // Null until the test sets it, so by default the unit offers no MIDI block.
    std::shared_ptr<MidiBlock> midi;
    // Runs when the unit's render resources are released.
    std::function<void()> onDeallocate;

private:
    PluginDescription description_;
};

// Holds every instantiation until the test answers it, from a thread of its own.
class HeldComponents final : public PluginComponents {
public:
    struct Request {
        PluginDescription description;
        PluginRenderSettings settings;
        Completion completion;
    };

    // Lists nothing for any type; instantiate does not consult this list and accepts any
    // description.
    std::vector<PluginComponent> components(uint32_t) const override { return {}; }
    void instantiate(const PluginDescription& description, PluginRenderSettings settings,
                     Completion completion) override {
        requests.push_back({description, settings, std::move(completion)});
    }

    // Answers the oldest request with `result`.
    void answer(Result result);

    // Oldest first. The size tells how many instantiations are still unanswered.
    std::deque<Request> requests;
};

} // namespace kr::test
