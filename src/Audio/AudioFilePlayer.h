#pragma once

#include "Audio/AudioPlayback.h"
#include "Platform/AudioOutputUnit.h"
#include "Platform/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kr {

// Plays a whole audio file, decoded into memory at the default output device's
// rate, on an output unit of its own. The unit falls back to an internal clock
// when the device is busy, so a preview still advances and ends beside the
// engine. The render only copies preloaded frames and publishes the position.
class AudioFilePlayer final : public AudioPlayback {
public:
    // Decodes and prepares on the calling thread (not the main one); none when
    // the file cannot be decoded, is longer than maxSeconds or cannot play, or
    // once `abandoned` holds (asked at each decoded block).
    static std::unique_ptr<AudioFilePlayer> open(const std::filesystem::path& path,
                                                 double maxSeconds,
                                                 const std::function<bool()>& abandoned = {});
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
    AudioFilePlayer(double sampleRate, std::vector<float> left, std::vector<float> right);
    bool prepare(AudioDeviceID device);
    void watchFinishes();
    static AudioStatus renderCallback(void* player, AudioRenderFlags& flags,
                                      const AudioTimeStamp& time, uint32_t frames,
                                      AudioBufferList buffers);
    void render(uint32_t frames, AudioBufferList buffers);

    const double sampleRate_;
    const std::vector<float> left_, right_;
    const int64_t frames_;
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
