#include "Audio/AudioFilePlayer.h"

#include "Audio/AudioImportDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kr {

namespace {

constexpr uint32_t kMaxFrames = 4096;
constexpr double kFallbackRate = 48000;

} // namespace

std::unique_ptr<AudioFilePlayer> AudioFilePlayer::open(const std::filesystem::path& path,
                                                       double maxSeconds,
                                                       const std::function<bool()>& abandoned) {
    AudioHardware& hardware = AudioHardware::system();
    const AudioDeviceID device = hardware.defaultDevice(AudioScope::output).value_or(0);
    const double nominal = hardware.nominalSampleRate(device).value_or(0);
    const double rate = nominal > 0 ? nominal : kFallbackRate;
    auto decoded = AudioImportDecoder::decode(path, rate, 0, std::nullopt, maxSeconds, abandoned);
    if (!decoded || (abandoned && abandoned())) return nullptr;
    const auto left = decoded->channel(0), right = decoded->channel(1);
    std::unique_ptr<AudioFilePlayer> player(
        new AudioFilePlayer(rate, std::vector<float>(left.begin(), left.end()),
                            std::vector<float>(right.begin(), right.end())));
    if (!player->prepare(device)) return nullptr;
    return player;
}

AudioFilePlayer::AudioFilePlayer(double sampleRate, std::vector<float> left,
                                 std::vector<float> right)
    : sampleRate_(sampleRate), left_(std::move(left)), right_(std::move(right)),
      frames_(int64_t(std::min(left_.size(), right_.size()))), queue_(MainQueue::main()),
      onFinished_(std::make_shared<std::function<void()>>()) {
}

AudioFilePlayer::~AudioFilePlayer() {
    if (unit_) unit_->dispose();
    if (watcher_.joinable()) {
        closing_.store(true);
        finishes_.fetch_add(1);
        finishes_.notify_one();
        watcher_.join();
    }
}

bool AudioFilePlayer::prepare(AudioDeviceID device) {
    auto unit = std::make_unique<AudioOutputUnit>(AudioHardware::system());
    unit->setDevice(device);
    unit->setStreamFormat(AudioStreamFormat{sampleRate_, 2});
    unit->setMaximumFramesPerSlice(kMaxFrames);
    unit->setInternalClockWhenBusy(true);
    unit->setRenderCallback(&AudioFilePlayer::renderCallback, this);
    if (unit->initialize() != kAudioNoError) return false;
    unit_ = std::move(unit);
    watcher_ = std::thread([this] { watchFinishes(); });
    return true;
}

// Hands each end of a pass to the main queue, off the render thread.
void AudioFilePlayer::watchFinishes() {
    uint32_t seen = 0;
    while (true) {
        finishes_.wait(seen);
        if (closing_.load()) return;
        const uint32_t now = finishes_.load();
        for (; seen != now; ++seen)
            queue_.post([weak = std::weak_ptr(onFinished_)] {
                const auto onFinished = weak.lock();
                if (onFinished && *onFinished) (*onFinished)();
            });
    }
}

double AudioFilePlayer::duration() const {
    return double(frames_) / sampleRate_;
}

double AudioFilePlayer::currentTime() const {
    return double(position_.load(std::memory_order_relaxed)) / sampleRate_;
}

void AudioFilePlayer::setCurrentTime(double seconds) {
    const double frame = std::isfinite(seconds) ? std::round(seconds * sampleRate_) : 0;
    position_.store(int64_t(std::clamp(frame, 0.0, double(frames_))), std::memory_order_relaxed);
}

bool AudioFilePlayer::play() {
    if (!started_) {
        if (unit_->start() != kAudioNoError) return false;
        started_ = true;
    }
    playing_.store(true, std::memory_order_release);
    return true;
}

void AudioFilePlayer::pause() {
    playing_.store(false, std::memory_order_release);
}

void AudioFilePlayer::stop() {
    playing_.store(false, std::memory_order_release);
    if (started_) unit_->stop();
    started_ = false;
}

bool AudioFilePlayer::isPlaying() const {
    return playing_.load(std::memory_order_acquire);
}

void AudioFilePlayer::setNumberOfLoops(int loops) {
    loops_.store(loops < 0 ? -1 : 0, std::memory_order_relaxed);
}

void AudioFilePlayer::setOnFinished(std::function<void()> onFinished) {
    *onFinished_ = std::move(onFinished);
}

AudioStatus AudioFilePlayer::renderCallback(void* player, AudioRenderFlags&, const AudioTimeStamp&,
                                            uint32_t frames, AudioBufferList buffers) {
    static_cast<AudioFilePlayer*>(player)->render(frames, buffers);
    return kAudioNoError;
}

void AudioFilePlayer::render(uint32_t frames, AudioBufferList buffers) {
    const float* sources[2] = {left_.data(), right_.data()};
    uint32_t written = 0;
    if (playing_.load(std::memory_order_acquire)) {
        int64_t start = position_.load(std::memory_order_relaxed);
        int64_t pos = start;
        while (written < frames) {
            if (pos >= frames_) {
                if (loops_.load(std::memory_order_relaxed) < 0 && frames_ > 0) {
                    pos = 0;
                } else {
                    playing_.store(false, std::memory_order_release);
                    finishes_.fetch_add(1);
                    finishes_.notify_one();
                    break;
                }
            }
            const auto n = uint32_t(std::min<int64_t>(frames - written, frames_ - pos));
            for (size_t c = 0; c < buffers.size() && c < 2; ++c)
                std::memcpy(buffers[c].data + written, sources[c] + pos, n * sizeof(float));
            pos += n;
            written += n;
        }
        // A seek from the main thread during this cycle wins.
        position_.compare_exchange_strong(start, pos, std::memory_order_relaxed);
    }
    for (AudioBuffer& buffer : buffers)
        std::fill(buffer.data + written, buffer.data + frames, 0.0f);
}

} // namespace kr
