#pragma once

#include "Audio/AudioPlayback.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Queues/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kr {

class StreamedFrames;

// Plays an audio file, decoded into memory at the default output device's rate,
// on an output unit of its own. The unit falls back to an internal clock when
// the device is busy, so a preview still advances and ends beside the engine.
// It plays while the file is still decoding: the decode fills the frames from
// the starting place to the end first, then from the beginning. The render only
// copies decoded frames and publishes the position; where the frames are not
// decoded yet it plays silence and keeps its place.
class AudioFilePlayer final : public AudioPlayback {
public:
    // A player that can start at once, and what decodes its frames.
    struct Opening {
        std::unique_ptr<AudioFilePlayer> player;
        // Runs on the opening thread (not the main one) while the player
        // lives or not, and stops once `abandoned` holds (asked at each block).
        std::function<void(const std::function<bool()>& abandoned)> decode;
    };

    // Reads the file's header and prepares playback from `startFraction` of
    // its length; none when the file is not audio, is longer than maxSeconds
    // or cannot play.
    static std::optional<Opening> open(const std::filesystem::path& path, double maxSeconds,
                                       double startFraction = 0);
    ~AudioFilePlayer() override;
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    double duration() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    void setNumberOfLoops(int loops) override;
    void setOnFinished(std::function<void()> onFinished) override;

    double sampleRate() const { return sampleRate_; }

private:
    AudioFilePlayer(double sampleRate, std::shared_ptr<StreamedFrames> frames);
    bool prepare(AudioDeviceID device);
    static void decode(const std::filesystem::path& path, double sampleRate, StreamedFrames& frames,
                       const std::function<bool()>& abandoned);
    void watchFinishes();
    static AudioStatus renderCallback(void* player, AudioRenderFlags& flags,
                                      const AudioTimeStamp& time, uint32_t frames,
                                      AudioBufferList buffers);
    void render(uint32_t frames, AudioBufferList buffers);

    const double sampleRate_;
    // Shared with the decode, which may outlive the player.
    const std::shared_ptr<StreamedFrames> frames_;
    std::atomic<int64_t> position_{0};
    std::atomic<bool> playing_{false};
    std::atomic<int> loops_{0};
    // Counted up by the render at each end of a pass (and once more to close);
    // a 32-bit atomic so that waking its watcher takes no lock.
    std::atomic<uint32_t> finishes_{0};
    std::atomic<bool> closing_{false};
    MainQueue& queue_;
    // Main thread only; the watcher's posts reach it while the player lives.
    std::shared_ptr<std::function<void()>> onFinished_;
    std::unique_ptr<AudioOutputUnit> unit_;
    bool started_ = false;
    std::thread watcher_;
};

} // namespace kr
