/*
 * Presents one LV2 instance through the plug-in unit interface. The channel counts and the MIDI
 * flag are taken from the port layout once, at construction, and format answers are worked out
 * from them and the render settings. Rendering, MIDI and activation all go to the shared instance,
 * so a block handed out keeps that instance alive after the unit is gone.
 */
#include "Platform/Plugins/LV2PluginUnit.h"

#include "Platform/Plugins/LV2PluginEditor.h"

namespace kr {

LV2PluginUnit::LV2PluginUnit(PluginDescription description, std::optional<std::string> name,
                             PluginRenderSettings settings, const LV2PortLayout& ports,
                             std::shared_ptr<LV2Instance> instance)
    : description_(std::move(description)), name_(std::move(name)), settings_(settings),
      inputChannels_(static_cast<uint32_t>(ports.audioInputs.size())),
      outputChannels_(static_cast<uint32_t>(ports.audioOutputs.size())),
      takesMidi_(ports.midiInput.has_value()), instance_(std::move(instance)) {
}

uint32_t LV2PluginUnit::channelCount(BusScope scope) const {
    return scope == BusScope::input ? inputChannels_ : outputChannels_;
}

int64_t LV2PluginUnit::busCount(BusScope scope) const {
    return channelCount(scope) > 0 ? 1 : 0;
}

StreamFormat LV2PluginUnit::busFormat(BusScope scope, int64_t bus) const {
    return {settings_.sampleRate, bus == 0 ? channelCount(scope) : 0};
}

// The ports and the rate are fixed, so a bus takes only the format it has; the
// render adapts other layouts to stereo.
std::expected<void, PluginError> LV2PluginUnit::setBusFormat(BusScope scope, int64_t bus,
                                                             const StreamFormat& format) {
    const std::string side = scope == BusScope::input ? "input" : "output";
    // This comes before busFormat, which answers an unknown bus with zero channels instead of an
    // error. Without audio inputs busCount is 0, so even input bus 0 is refused here.
    if (bus < 0 || bus >= busCount(scope))
        return std::unexpected(
            PluginError{"LV2 plug-in has no audio " + side + " bus " + std::to_string(bus)});
    const StreamFormat own = busFormat(scope, bus);
    // The rates are compared exactly: a unit made at 48000 refuses 44100.
    if (format.sampleRate != own.sampleRate)
        return std::unexpected(PluginError{"LV2 plug-in rate is fixed at instantiation"});
    if (format.channelCount != own.channelCount)
        return std::unexpected(PluginError{"LV2 plug-in has " + std::to_string(own.channelCount) +
                                           " audio " + side + "(s), not " +
                                           std::to_string(format.channelCount)});
    return {};
}

std::expected<void, PluginError> LV2PluginUnit::allocateRenderResources() {
    instance_->activate();
    return {};
}

void LV2PluginUnit::deallocateRenderResources() {
    instance_->deactivate();
}

std::shared_ptr<MidiBlock> LV2PluginUnit::midiBlock() const {
    return takesMidi_ ? instance_ : nullptr;
}

void LV2PluginUnit::requestEditor(EditorCompletion completion) {
    const auto& world = instance_->world();
    // The search reads lilv data and so holds the world's lock. The completion runs after the lock
    // is released, because the mutex is not recursive and a completion that called locked() again
    // would hang.
    auto ui = world->locked([&] { return LV2PluginEditor::find(*world, description_.uri); });
    completion(ui ? std::make_unique<LV2PluginEditor>(instance_, std::move(*ui)) : nullptr);
}

} // namespace kr
