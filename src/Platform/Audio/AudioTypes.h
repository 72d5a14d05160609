#pragma once

#include "Platform/Audio/AudioBufferList.h"
#include "Platform/Audio/AudioStatus.h"
#include "Platform/Audio/AudioTimeStamp.h"

#include <cstdint>
#include <span>

namespace kr {

// Audio device ids are stable for one UID within a run; 0 means no device.
using AudioDeviceID = uint32_t;
inline constexpr AudioDeviceID kNoAudioDevice = 0;

// The most channels a unit or a stream carries.
inline constexpr uint32_t kMaxAudioChannels = 64;

enum class AudioScope { input, output };

// A closed range; a discrete value has minimum == maximum.
struct AudioValueRange {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const AudioValueRange&) const = default;
};

// Samples are 32-bit floats, one buffer per channel (non-interleaved).
struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    bool operator==(const AudioStreamFormat&) const = default;
};

// Action flags passed through a render; our backends start them at 0.
using AudioRenderFlags = uint32_t;

// Output units call this for every slice; it fills the buffers.
using AudioRenderCallback = AudioStatus (*)(void* context, AudioRenderFlags& flags,
                                            const AudioTimeStamp& time, uint32_t frames,
                                            AudioBufferList buffers);

// Input units call this when a slice of input is ready; it fetches the slice
// with AudioInputUnit::render.
using AudioInputCallback = AudioStatus (*)(void* context, AudioRenderFlags& flags,
                                           const AudioTimeStamp& time, uint32_t frames);

} // namespace kr
