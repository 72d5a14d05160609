/*
 * Opens a file by probing it, sizing a shared frame store for its whole length and preparing an
 * output unit, and hands back a player plus a decode closure that fills the store. The render
 * callback copies from that store and moves an atomic position, while the main-thread methods only
 * set atomics or start and stop the unit. The end of a pass travels from the render through a
 * counter to a watcher thread, which posts the finish callback to the main queue. The decode
 * closure holds the store but not the player, so either may go first.
 */
#include "Audio/AudioFilePlayer.h"

#include "Audio/AudioImportDecoder.h"
#include "Audio/StreamedFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace kr {

namespace {

constexpr uint32_t kMaxFrames = 4096;
constexpr double kFallbackRate = 48000;

// The frame of a time, within the file's length.
int64_t frameAt(double seconds, double rate, int64_t length) {
    // NaN and infinity become frame 0 before the cast. Otherwise the result is clamped, so 0.5 s
    // at 48000 in a 20000-frame file gives 20000, not 24000.
    const double frame = std::isfinite(seconds) ? std::round(seconds * rate) : 0;
    return int64_t(std::clamp(frame, 0.0, double(length)));
}

} // namespace

std::optional<AudioFilePlayer::Opening>
AudioFilePlayer::open(const std::filesystem::path& path, double maxSeconds, double startFraction) {
    AudioHardware& hardware = AudioHardware::system();
    const AudioDeviceID device = hardware.defaultDevice(AudioScope::output).value_or(0);
    const double nominal = hardware.nominalSampleRate(device).value_or(0);
    // A missing device or an unreadable rate arrives here as 0 and takes the fallback.
    const double rate = nominal > 0 ? nominal : kFallbackRate;
    const auto info = AudioImportDecoder::probe(path);
    // Written as a negated comparison so that a NaN duration is refused too; the frame count check
    // below works the same way.
    if (!info || !(info->duration <= maxSeconds)) return std::nullopt;
    const double frameCount = std::round(info->duration * rate);
    if (!(frameCount >= 1)) return std::nullopt;
    const auto length = int64_t(frameCount);
    std::shared_ptr<StreamedFrames> frames;
    try {
        // The start is exactly where a seek to that fraction of the duration lands.
        const double duration = double(length) / rate;
        // For 1.5 s at 44100 the length is 66150 frames, and a fraction of 0.25 starts at frame
        // 16538 (16537.5 rounded).
        frames = std::make_shared<StreamedFrames>(length,
                                                  frameAt(startFraction * duration, rate, length));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::unique_ptr<AudioFilePlayer> player(new AudioFilePlayer(rate, frames));
    if (!player->prepare(device)) return std::nullopt;
    // Playback begins at the frame the decode fills first, so sound need not wait for the head of
    // the file.
    player->position_.store(frames->start(), std::memory_order_relaxed);
    return Opening{std::move(player), [path, rate, frames](const std::function<bool()>& abandoned) {
                       decode(path, rate, *frames, abandoned);
                   }};
}

void AudioFilePlayer::decode(const std::filesystem::path& path, double sampleRate,
                             StreamedFrames& frames, const std::function<bool()>& abandoned) {
    const auto append = [&frames](std::span<const float> left, std::span<const float> right) {
        frames.append(left, right);
    };
    const double start = double(frames.start()) / sampleRate;
    const auto tail =
        AudioImportDecoder::stream(path, sampleRate, start, std::nullopt, append, abandoned);
    // Only abandonment ends the work here. After another error the run is still closed and the
    // head is still decoded.
    if (!tail && tail.error() == AudioImportError::abandoned()) return;
    frames.endRun();
    if (frames.start() > 0) {
        const auto head = AudioImportDecoder::stream(path, sampleRate, 0, start, append, abandoned);
        if (!head && head.error() == AudioImportError::abandoned()) return;
    }
    frames.endRun();
}

AudioFilePlayer::AudioFilePlayer(double sampleRate, std::shared_ptr<StreamedFrames> frames)
    : sampleRate_(sampleRate), frames_(std::move(frames)), queue_(MainQueue::main()),
      onFinished_(std::make_shared<std::function<void()>>()) {
}

AudioFilePlayer::~AudioFilePlayer() {
    if (unit_) unit_->dispose();
    if (watcher_.joinable()) {
        // closing_ must be set before the count changes: a watcher woken earlier would see it
        // false, go back to waiting on the new count, and join() would hang.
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
    // The unit is kept and the watcher started only after initialize() succeeds, so a player that
    // failed to prepare has nothing to tear down.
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
        // Several passes may end before this thread wakes: with seen at 3 and the count at 5, two
        // callbacks are posted. Comparing with != also survives the counter wrapping.
        const uint32_t now = finishes_.load();
        for (; seen != now; ++seen)
            queue_.post([weak = std::weak_ptr(onFinished_)] {
                // The lock fails once the player is gone, which drops late posts. While it holds,
                // the function stays alive even if the callback destroys the player.
                const auto onFinished = weak.lock();
                if (onFinished && *onFinished) (*onFinished)();
            });
    }
}

double AudioFilePlayer::duration() const {
    return double(frames_->length()) / sampleRate_;
}

double AudioFilePlayer::currentTime() const {
    return double(position_.load(std::memory_order_relaxed)) / sampleRate_;
}

void AudioFilePlayer::setCurrentTime(double seconds) {
    position_.store(frameAt(seconds, sampleRate_, frames_->length()), std::memory_order_relaxed);
}

bool AudioFilePlayer::play() {
    // The unit starts on the first play, or the first after stop(); resuming from a pause only
    // flips the flag. A finished pass leaves the position at the end, so replaying needs a seek
    // first.
    if (!started_) {
        if (unit_->start() != kAudioNoError) return false;
        started_ = true;
    }
    playing_.store(true, std::memory_order_release);
    return true;
}

void AudioFilePlayer::pause() {
    // The unit keeps running and renders silence, with the position held.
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
    // Only the sign counts: negative loops without end, while zero or more plays a single pass.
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
    const float* sources[2] = {frames_->channel(0), frames_->channel(1)};
    uint32_t written = 0;
    if (playing_.load(std::memory_order_acquire)) {
        int64_t start = position_.load(std::memory_order_relaxed);
        int64_t pos = start;
        while (written < frames) {
            const int64_t length = frames_->length();
            if (pos >= length) {
                // With 1000 decoded frames, position 900 and 512 wanted, 100 are copied, the
                // position wraps and 412 more follow. The length check keeps an empty store from
                // looping forever.
                if (loops_.load(std::memory_order_relaxed) < 0 && length > 0) {
                    pos = 0;
                } else {
                    // Cleared before the count goes up, so the finish callback does not find the
                    // ended pass still playing.
                    playing_.store(false, std::memory_order_release);
                    finishes_.fetch_add(1);
                    finishes_.notify_one();
                    break;
                }
            }
            // Frames not decoded yet play as silence and keep the place.
            const int64_t ready = std::min(frames_->readyFrom(pos), length - pos);
            if (ready <= 0) break;
            const auto n = uint32_t(std::min<int64_t>(frames - written, ready));
            for (size_t c = 0; c < buffers.size() && c < 2; ++c)
                std::memcpy(buffers[c].data + written, sources[c] + pos, n * sizeof(float));
            pos += n;
            written += n;
        }
        // A seek from the main thread during this cycle wins.
        position_.compare_exchange_strong(start, pos, std::memory_order_relaxed);
    }
    // Silences what the loop left unwritten, which is the whole buffer when not playing.
    for (AudioBuffer& buffer : buffers)
        std::fill(buffer.data + written, buffer.data + frames, 0.0f);
}

} // namespace kr
