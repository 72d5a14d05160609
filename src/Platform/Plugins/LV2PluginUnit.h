#pragma once

#include "Platform/Plugins/LV2Instance.h"
#include "Platform/Plugins/PluginComponents.h"
#include "Platform/Plugins/PluginUnit.h"

#include <memory>
#include <optional>
#include <string>

namespace kr {

// A hosted LV2 plug-in as a unit. Its buses are its audio ports: one input bus
// when it has audio inputs, one output bus when it has audio outputs, each with
// as many channels as ports. Render resources are its activation.
class LV2PluginUnit final : public PluginUnit {
public:
    LV2PluginUnit(PluginDescription description, std::optional<std::string> name,
                  PluginRenderSettings settings, const LV2PortLayout& ports,
                  std::shared_ptr<LV2Instance> instance);

    const PluginDescription& description() const override { return description_; }
    std::optional<std::string> componentName() const override { return name_; }

    int64_t busCount(BusScope scope) const override;
    StreamFormat busFormat(BusScope scope, int64_t bus) const override;
    std::expected<void, PluginError> setBusFormat(BusScope scope, int64_t bus,
                                                  const StreamFormat& format) override;

    uint32_t maximumFramesToRender() const override { return settings_.maxFrames; }

    std::expected<void, PluginError> allocateRenderResources() override;
    void deallocateRenderResources() override;

    std::shared_ptr<RenderBlock> renderBlock() const override { return instance_; }
    std::shared_ptr<MidiBlock> midiBlock() const override;

    // Answers at once, on the calling thread: the plug-in's X11 editor, if it has one.
    void requestEditor(EditorCompletion completion) override;

private:
    uint32_t channelCount(BusScope scope) const;

    PluginDescription description_;
    std::optional<std::string> name_;
    PluginRenderSettings settings_;
    uint32_t inputChannels_, outputChannels_;
    bool takesMidi_;
    std::shared_ptr<LV2Instance> instance_;
};

} // namespace kr
