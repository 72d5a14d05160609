#pragma once

#include "Audio/AudioFileReader.h"
#include "Audio/SampleConverter.h"
#include "Audio/SamplePlanes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kr {

// Reads an audio file one block at a time from any frame, exact to the frame,
// as deinterleaved 32-bit float at the file's own rate and channel count.
// Non-finite samples come out as 0. Errors are readable texts.
class AudioBlockReader {
public:
    static std::expected<AudioBlockReader, std::string> open(const std::filesystem::path& path,
                                                             int64_t blockFrames);

    double sampleRate() const { return file_.sampleRate(); }
    int channelCount() const { return file_.channelLayout().nb_channels; }
    // The length as the container states it; 0 when unknown.
    int64_t lengthFrames() const { return file_.lengthFrames(); }

    // Reads up to one block starting at `frame`; returns the frames read, fewer
    // than a block (or 0) at the end of the file.
    std::expected<int64_t, std::string> readBlock(int64_t frame);

    // Channel `index` of the last block read, its valid frames only.
    std::span<const float> channel(int index) const;

private:
    AudioBlockReader(AudioFileReader file, SampleConverter converter,
                     std::unique_ptr<SamplePlanes> native, int64_t blockFrames);
    // The whole block of a channel, for the converter to fill.
    std::span<float> channelData(int index);

    AudioFileReader file_;
    SampleConverter converter_; // the file's sample format to planar float, nothing else
    std::unique_ptr<SamplePlanes> native_;
    std::vector<float> samples_;         // channel c starts at c × blockFrames_
    std::vector<uint8_t*> outputPlanes_; // into samples_, which keeps its storage when moved
    int64_t blockFrames_;
    int64_t validFrames_ = 0;
};

} // namespace kr
