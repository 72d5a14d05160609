#pragma once

#include "Platform/Audio/StreamFormat.h"
#include "Platform/Plugins/PluginBlocks.h"
#include "Platform/Plugins/PluginDescription.h"
#include "Platform/Plugins/PluginEditor.h"
#include "Platform/Plugins/PluginError.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kr {

enum class BusScope { input, output };

// An instantiated plug-in. Its sample rate and the most frames one run may
// cover are fixed when it is instantiated. Main thread, except the blocks it
// hands out, which the render and MIDI threads call.
class PluginUnit {
public:
    virtual ~PluginUnit() = default;

    virtual const PluginDescription& description() const = 0;
    // The plug-in's own name, when it declares one.
    virtual std::optional<std::string> componentName() const = 0;

    virtual int64_t busCount(BusScope scope) const = 0;
    // The current format of bus `bus` (< busCount(scope)).
    virtual StreamFormat busFormat(BusScope scope, int64_t bus) const = 0;
    // Asks the bus to take `format`; a bus that cannot says why and keeps its own.
    virtual std::expected<void, PluginError> setBusFormat(BusScope scope, int64_t bus,
                                                          const StreamFormat& format) = 0;

    // The render block splits longer calls into runs of at most this many frames.
    virtual uint32_t maximumFramesToRender() const = 0;

    // Prepares the unit to render; until then, and after deallocation, its
    // render block returns an error status.
    virtual std::expected<void, PluginError> allocateRenderResources() = 0;
    // Call only once the render no longer uses the render block.
    virtual void deallocateRenderResources() = 0;

    // Keep the unit's rendering machinery alive while they are held.
    virtual std::shared_ptr<RenderBlock> renderBlock() const = 0;
    // Null when the plug-in takes no MIDI.
    virtual std::shared_ptr<MidiBlock> midiBlock() const = 0;

    using EditorCompletion = std::function<void(std::unique_ptr<PluginEditor>)>;
    // Answers with the unit's editor, or null when it has none; on a thread
    // of the layer's own, possibly before returning.
    virtual void requestEditor(EditorCompletion completion) { completion(nullptr); }
};

} // namespace kr
