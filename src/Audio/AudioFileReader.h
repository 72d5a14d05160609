#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace kr {

// Reads the first audio stream of a file as frames in the stream's own
// processing format (the decoder's sample format, channel layout and rate),
// in chunks of the caller's size. Errors are readable texts.
class AudioFileReader {
public:
    // Only local files in the audio containers the looper imports are opened:
    // playlists and other containers could make the demuxer open further
    // files or network addresses.
    static std::expected<AudioFileReader, std::string> open(const std::filesystem::path& path);

    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;
    ~AudioFileReader();

    int sampleRate() const;
    // The stream's length in frames as the container states it; 0 when unknown.
    int64_t lengthFrames() const;
    AVSampleFormat sampleFormat() const;
    const AVChannelLayout& channelLayout() const;

    // Positions the next read at the given frame (not before frame 0).
    std::expected<void, std::string> seek(int64_t frame);

    // Reads up to maxFrames frames into `planes` (as laid out by
    // av_samples_alloc for this format); returns the frames read, 0 at the end.
    std::expected<int64_t, std::string> read(uint8_t** planes, int64_t maxFrames);

private:
    struct Contexts;
    explicit AudioFileReader(std::unique_ptr<Contexts> contexts);

    // Makes the next decoded frame pending; false at the end of the stream.
    std::expected<bool, std::string> decodeNextFrame();
    std::expected<void, std::string> feedDecoder();
    int64_t frameStart() const;

    std::unique_ptr<Contexts> c_;
    int64_t pendingOffset_ = 0; // frames of the pending frame already read
    int64_t nextPosition_ = 0;  // file frame of the next decoded frame
    int64_t skipUntil_ = 0;     // decoded frames before this one are dropped
    bool positionFromTimestamps_ = false;
    bool draining_ = false;
};

} // namespace kr
