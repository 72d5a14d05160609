/*
 * Maps status codes to short texts through a constant table searched from the top, with a fallback
 * text for codes not listed. The views point at string literals, so callers may keep them
 * indefinitely.
 */
#include "Platform/Audio/AudioStatus.h"

#include <array>
#include <utility>

namespace kr {

namespace {
// The size is written out, so a new row needs a new count; with too small a count this does not
// compile.
constexpr std::array<std::pair<AudioStatus, std::string_view>, 11> kDescriptions{{
    {kAudioNoError, "no error"},
    {kAudioUnknownDevice, "no audio device with this id"},
    {kAudioUnknownProperty, "the device does not report this property"},
    {kAudioInvalidParameter, "invalid parameter"},
    {kAudioFormatNotSupported, "stream format not supported"},
    {kAudioInvalidState, "the unit is not in a state for this call"},
    {kAudioServerUnavailable, "no audio server answers"},
    {kAudioBackendFailure, "the audio library reported an error"},
    {kAudioDeviceBusy, "the device serves another stream"},
    {kAudioServerTimedOut, "the audio server's library did not answer in time"},
    {kAudioTooManyFrames, "too many frames for one slice"},
}};
} // namespace

std::string_view describeAudioStatus(AudioStatus status) {
    for (const auto& [code, text] : kDescriptions)
        if (code == status) return text;
    return "unknown audio status";
}

} // namespace kr
