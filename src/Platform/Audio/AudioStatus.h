#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace kr {

// The result of one audio hardware or unit call: 0 is success. Callers print
// statuses as decimal integers, so the values are fixed.
using AudioStatus = int32_t;

inline constexpr AudioStatus kAudioNoError = 0;
inline constexpr AudioStatus kAudioUnknownDevice = -1001;    // no device with this id
inline constexpr AudioStatus kAudioUnknownProperty = -1002;  // the device does not report it
inline constexpr AudioStatus kAudioInvalidParameter = -1003; // an argument out of range
inline constexpr AudioStatus kAudioFormatNotSupported = -1004;
inline constexpr AudioStatus kAudioInvalidState = -1005;      // e.g. start before initialise
inline constexpr AudioStatus kAudioServerUnavailable = -1006; // no audio server answers
inline constexpr AudioStatus kAudioBackendFailure = -1007;    // the audio library reported an error
inline constexpr AudioStatus kAudioDeviceBusy = -1008;        // the device serves another stream
inline constexpr AudioStatus kAudioServerTimedOut =
    -1009; // the server's library did not answer in time
inline constexpr AudioStatus kAudioTooManyFrames = -10874; // more frames than a slice holds

// A read that gives a value or the status of its failure.
template <class T> using AudioResult = std::expected<T, AudioStatus>;

// A short readable text for a status, for diagnostics.
std::string_view describeAudioStatus(AudioStatus status);

} // namespace kr
