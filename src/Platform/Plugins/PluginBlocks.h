#pragma once

#include "Platform/Audio/AudioBufferList.h"
#include "Platform/Audio/AudioTimeStamp.h"

#include <cstdint>
#include <span>

// The entry points through which a loaded plug-in renders and receives MIDI.
// A plug-in backend implements them; the engine's slot containers only call
// them. Everything called on the render thread must not allocate, lock or block.
namespace kr {

using RenderStatus = int32_t;
inline constexpr RenderStatus kRenderNoError = 0;
using RenderFlags = uint32_t;

// Supplies a plug-in's input while it renders: fills `input` with `frames`
// frames of input bus `inputBus`.
class PullInputBlock {
public:
    virtual RenderStatus pull(RenderFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                              int64_t inputBus, AudioBufferList input) = 0;

protected:
    ~PullInputBlock() = default;
};

// Renders `frames` frames of output bus `outputBus` into `output`; an effect
// asks `pullInput` for its input, an instrument gets none.
class RenderBlock {
public:
    virtual ~RenderBlock() = default;
    virtual RenderStatus render(RenderFlags& flags, const AudioTimeStamp& timestamp,
                                uint32_t frames, int64_t outputBus, AudioBufferList output,
                                PullInputBlock* pullInput) = 0;
};

// Schedules MIDI bytes for an instrument; called from the MIDI thread,
// concurrently with the render (the plug-in takes care of that).
class MidiBlock {
public:
    // The event time that means "as soon as possible".
    static constexpr int64_t kImmediateSampleTime = static_cast<int64_t>(0xFFFFFFFF00000000ull);

    virtual ~MidiBlock() = default;
    virtual void send(int64_t eventSampleTime, uint8_t cable, std::span<const uint8_t> bytes) = 0;
};

} // namespace kr
