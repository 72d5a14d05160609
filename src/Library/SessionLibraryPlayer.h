#pragma once

#include "Audio/AudioPlayback.h"
#include "Library/SessionSnapshot.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Text/UUID.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kr {

class MainQueue;
class RepeatingTimer;

// Plays the preview mix of one snapshot and lights a trail of glow cells over
// its waveform as the play head passes; the cells fade each at its own pace.
// Main thread; only opening the file runs elsewhere.
class SessionLibraryPlayer {
public:
    static constexpr double kGlowInterval = 1.0 / 30;
    static constexpr const char* kPreviewName = "preview.wav";

    struct Environment {
        using Ready = std::function<void(std::unique_ptr<AudioPlayback>)>;
        // Opens a preview file off the main thread and hands its player to
        // `ready` as soon as it can play from `fraction` of its length (none
        // when it cannot play), then may go on decoding into it. It asks
        // `abandoned` between blocks and gives up once that holds.
        std::function<void(const std::filesystem::path&, double fraction,
                           const std::function<bool()>& abandoned, const Ready& ready)>
            open;
        // Runs work off the main thread; by default one queue for all players,
        // which no player waits for.
        std::function<void(std::function<void()>)> background;
        // Seconds since some fixed moment, never going back; by default the
        // system's monotonic clock.
        std::function<double()> uptime;
        // By default the process's main queue.
        MainQueue* queue = nullptr;
    };

    SessionLibraryPlayer();
    explicit SessionLibraryPlayer(Environment environment);
    ~SessionLibraryPlayer();
    SessionLibraryPlayer(const SessionLibraryPlayer&) = delete;
    SessionLibraryPlayer& operator=(const SessionLibraryPlayer&) = delete;

    // The snapshot previewed, its playing state and each cell's glow, 0 to 1.
    const Observable<std::optional<UUID>>& id() const { return id_; }
    const Observable<bool>& playing() const { return playing_; }
    // Also notified, changed or not, by a seek on the loaded snapshot.
    const Observable<std::vector<double>>& light() const { return light_; }
    // The loaded preview's player, for the play head; none while opening.
    const AudioPlayback* audio() const { return audio_.get(); }
    std::optional<double> previous() const { return previous_; }
    bool isGlowing() const { return glowTimer_ != nullptr; }

    bool looping() const { return looping_; }
    // New players repeat endlessly when on; the current one follows at once.
    void setLooping(bool looping);

    void load(const SessionSnapshot& snapshot, const std::filesystem::path& directory,
              double fraction, bool play);
    void toggle(const SessionSnapshot& snapshot, const std::filesystem::path& directory);
    void seek(const SessionSnapshot& snapshot, const std::filesystem::path& directory,
              double fraction);
    void stop();
    void tickGlow();

    // τ of cell i in seconds, 0.7 ... 1.6.
    static double glowTimeConstant(int64_t cell);

private:
    void opened(uint64_t token, std::shared_ptr<AudioPlayback> audio, double fraction, bool play);
    void finished(const AudioPlayback* audio);
    bool isLoaded(const SessionSnapshot& snapshot) const;

    MainQueue& queue_;
    Environment environment_;
    Observable<std::optional<UUID>> id_;
    Observable<bool> playing_{false};
    Observable<std::vector<double>> light_;
    std::unique_ptr<RepeatingTimer> glowTimer_;
    double lastTick_ = 0;
    std::optional<double> previous_;
    std::shared_ptr<AudioPlayback> audio_;
    // The token of the latest load, moved on by every load and stop: an opening
    // whose token is no longer the latest is dropped before it decodes, or
    // abandoned at its next block.
    std::shared_ptr<std::atomic<uint64_t>> request_ = std::make_shared<std::atomic<uint64_t>>(0);
    bool looping_ = false;
    // What the timer, the opening and the player's finish reach it through.
    std::shared_ptr<SessionLibraryPlayer*> self_;
};

} // namespace kr
