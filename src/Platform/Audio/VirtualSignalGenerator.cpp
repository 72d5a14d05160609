/*
 * Fills every plane frame by frame with a sine, a looping WAV file or silence. The phase and the
 * WAV position outlive each call, so consecutive blocks join without a jump.
 */
#include "Platform/Audio/VirtualSignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kr {

VirtualSignalGenerator::VirtualSignalGenerator(const VirtualInputSignal& signal,
                                               std::shared_ptr<const WavAudio> wav,
                                               double sampleRate)
    : kind_(signal.kind), phaseStep_(signal.frequency / sampleRate), amplitude_(signal.amplitude),
      wav_(std::move(wav)) {
}

void VirtualSignalGenerator::generate(std::span<float* const> planes, uint32_t frames) {
    // A missing or empty WAV file gives silence, which also keeps the modulo below from dividing
    // by zero.
    const bool hasWav = kind_ == VirtualInputSignal::Kind::wavFile && wav_ && wav_->frames() > 0;
    for (uint32_t i = 0; i < frames; ++i) {
        if (kind_ == VirtualInputSignal::Kind::tone) {
            const auto sample =
                static_cast<float>(amplitude_ * std::sin(2 * std::numbers::pi * phase_));
            for (float* plane : planes)
                plane[i] = sample;
            phase_ += phaseStep_;
            // Keeping only the fraction holds the phase in [0, 1), so the sine loses no precision
            // however long the tone runs.
            phase_ -= std::floor(phase_);
        } else if (hasWav) {
            // Channels repeat when there are more planes than the file has: two channels on four
            // planes give 0, 1, 0, 1. Frames are taken one for one, without rate conversion.
            for (size_t c = 0; c < planes.size(); ++c)
                planes[c][i] = wav_->channels[c % wav_->channels.size()][position_];
            position_ = (position_ + 1) % wav_->frames();
        } else {
            for (float* plane : planes)
                plane[i] = 0.0f;
        }
    }
}

} // namespace kr
