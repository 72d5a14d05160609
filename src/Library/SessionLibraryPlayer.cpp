/*
 * Plays one snapshot's preview and keeps the glow of its waveform cells. A load clears the old
 * state, starts the glow timer and opens the file in the background; the player comes back through
 * the queue to `opened`, which starts it if asked. Each load carries a token from a shared counter
 * that every stop moves on, so late results are recognised and dropped. Callbacks hold only a weak
 * pointer to `self_` and do nothing once the object is gone. Timer ticks fade the cells and light
 * those the play head has passed.
 */
#include "Library/SessionLibraryPlayer.h"

#include "Audio/AudioFilePlayer.h"
#include "Library/WaveformColumns.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "Platform/Queues/SerialQueue.h"
#include "State/KorvalinConfig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kr {

namespace {

// Cells dimmer than this are set to exactly 0, since repeated fading would otherwise leave a long
// faint tail.
constexpr double kLevelFloor = 0.001;
// A move between two ticks of this share of the preview or more counts as a jump, not a sweep.
constexpr double kSweepLimit = 0.25;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A preview is at most one tape long. It plays from the first decoded block
// while the rest decodes.
void openPreview(const std::filesystem::path& path, double fraction,
                 const std::function<bool()>& abandoned,
                 const SessionLibraryPlayer::Environment::Ready& ready) {
    auto opening = AudioFilePlayer::open(path, KorvalinConfig::kMaxTapeLengthSeconds + 1, fraction);
    if (!opening) {
        ready(nullptr);
        return;
    }
    // Handed over before the rest is decoded, so that playback need not wait for the whole file.
    ready(std::move(opening->player));
    opening->decode(abandoned);
}

// Lives to the end of the process, so that releasing a player never joins it;
// what is queued there by then is abandoned work that ends at once.
void openOnSharedQueue(std::function<void()> work) {
    static SerialQueue openings("korvalin.preview-open");
    openings.post(std::move(work));
}

// With 100 cells, 0.5 gives cell 50, and 1.0 gives 100, brought back to 99. Without cells the
// result is still 0, so callers must check for an empty list first.
int64_t cellAt(double fraction, int64_t cells) {
    return std::max<int64_t>(std::min(int64_t(double(cells) * fraction), cells - 1), 0);
}

} // namespace

SessionLibraryPlayer::SessionLibraryPlayer() : SessionLibraryPlayer(Environment{}) {
}

SessionLibraryPlayer::SessionLibraryPlayer(Environment environment)
    : queue_(environment.queue ? *environment.queue : MainQueue::main()),
      environment_(std::move(environment)), self_(std::make_shared<SessionLibraryPlayer*>(this)) {
    if (!environment_.open) environment_.open = openPreview;
    if (!environment_.uptime) environment_.uptime = monotonicSeconds;
    if (!environment_.background) environment_.background = openOnSharedQueue;
}

SessionLibraryPlayer::~SessionLibraryPlayer() {
    // Abandons the opening under way; nothing waits for it.
    stop();
    // Work already queued finds the weak pointer empty from here on and leaves the object alone.
    self_.reset();
}

// The sine is scaled to 0...1 before use, so neighbours fade at different paces: cell 0 takes
// about 1.44 seconds, cell 1 about 1.17.
double SessionLibraryPlayer::glowTimeConstant(int64_t cell) {
    return 0.7 + 0.9 * (0.5 + 0.5 * std::sin(2.399963 * double(cell) + 0.7));
}

void SessionLibraryPlayer::setLooping(bool looping) {
    looping_ = looping;
    if (audio_) audio_->setNumberOfLoops(looping ? -1 : 0);
}

void SessionLibraryPlayer::load(const SessionSnapshot& snapshot,
                                const std::filesystem::path& directory, double fraction,
                                bool play) {
    stop();
    // Read after stop() has moved the counter on, so no earlier opening holds this number.
    const uint64_t token = request_->load();
    id_ = snapshot.id;
    light_ = std::vector<double>(size_t(waveformColumns(std::ssize(snapshot.waveform)).columns), 0);
    // Set afresh, so the first tick doesn't count the time since an earlier load.
    lastTick_ = environment_.uptime();
    glowTimer_ = std::make_unique<RepeatingTimer>(queue_,
                                                  std::chrono::duration_cast<MainQueue::Duration>(
                                                      std::chrono::duration<double>(kGlowInterval)),
                                                  [weak = std::weak_ptr(self_)] {
                                                      if (const auto self = weak.lock())
                                                          (*self)->tickGlow();
                                                  });
    const auto path = directory / snapshot.id.uppercaseText() / kPreviewName;
    // This work may outlive the player, so it captures copies and shares the counter, and touches
    // the player only on the queue. The queue is held by address and must outlive the work.
    environment_.background([open = environment_.open, path, queue = &queue_,
                             weak = std::weak_ptr(self_), request = request_, token, fraction,
                             play] {
        const auto abandoned = [&] { return request->load() != token; };
        if (abandoned()) return;
        open(path, fraction, abandoned, [&](std::unique_ptr<AudioPlayback> opened) {
            if (abandoned()) return;
            queue->post([weak, token, audio = std::shared_ptr(std::move(opened)), fraction, play] {
                if (const auto self = weak.lock()) (*self)->opened(token, audio, fraction, play);
            });
        });
    });
}

void SessionLibraryPlayer::opened(uint64_t token, std::shared_ptr<AudioPlayback> audio,
                                  double fraction, bool play) {
    // A stop or another load may have come between the post and this call, so the token is checked
    // again here.
    if (token != request_->load()) return;
    if (!audio) {
        id_ = std::nullopt;
        return;
    }
    audio_ = std::move(audio);
    // The callback carries its player's address, so that `finished` can ignore a player that has
    // since been replaced.
    audio_->setOnFinished([weak = std::weak_ptr(self_), which = audio_.get()] {
        if (const auto self = weak.lock()) (*self)->finished(which);
    });
    audio_->setNumberOfLoops(looping_ ? -1 : 0);
    audio_->setCurrentTime(fraction * audio_->duration());
    // Without `play` the preview stays loaded but paused; if starting fails, the state stays false
    // as well.
    playing_ = play && audio_->play();
}

bool SessionLibraryPlayer::isLoaded(const SessionSnapshot& snapshot) const {
    // The id is set when a load begins, the audio only once it has opened. A toggle or seek in
    // between therefore starts a new load.
    return id_.get() == snapshot.id && audio_;
}

void SessionLibraryPlayer::toggle(const SessionSnapshot& snapshot,
                                  const std::filesystem::path& directory) {
    if (!isLoaded(snapshot)) {
        load(snapshot, directory, 0, true);
        return;
    }
    if (audio_->isPlaying()) {
        audio_->pause();
        playing_ = false;
        return;
    }
    // A preview standing at its end starts over from the beginning.
    if (audio_->currentTime() >= audio_->duration()) audio_->setCurrentTime(0);
    playing_ = audio_->play();
}

void SessionLibraryPlayer::seek(const SessionSnapshot& snapshot,
                                const std::filesystem::path& directory, double fraction) {
    if (!isLoaded(snapshot)) {
        load(snapshot, directory, fraction, false);
        return;
    }
    audio_->setCurrentTime(audio_->duration() * fraction);
    // The next tick sweeps from the new position, not from where the head was before the seek.
    previous_ = fraction;
    light_.mutate([fraction](std::vector<double>& cells) {
        if (!cells.empty()) cells[size_t(cellAt(fraction, std::ssize(cells)))] = 1.0;
    });
}

void SessionLibraryPlayer::stop() {
    // Makes any opening under way stale; it notices at its next check of the token.
    request_->fetch_add(1);
    glowTimer_.reset();
    if (audio_) audio_->stop();
    audio_.reset();
    id_ = std::nullopt;
    playing_ = false;
    light_ = std::vector<double>();
    previous_.reset();
}

void SessionLibraryPlayer::tickGlow() {
    const double now = environment_.uptime();
    // Never negative, as a negative step would brighten the cells instead of fading them.
    const double dt = std::max(now - lastTick_, 0.0);
    lastTick_ = now;
    std::vector<double> cells = light_.get();
    const int64_t n = std::ssize(cells);
    for (int64_t i = 0; i < n; ++i) {
        double& level = cells[size_t(i)];
        // Scaling by elapsed time keeps the fade independent of the tick rate: after one time
        // constant about 37% is left.
        level *= std::exp(-dt / glowTimeConstant(i));
        if (level < kLevelFloor) level = 0;
    }
    if (audio_ && audio_->isPlaying() && n > 0) {
        const double duration = audio_->duration();
        const double p = duration > 0 ? std::clamp(audio_->currentTime() / duration, 0.0, 1.0) : 0;
        // Lights each cell whose centre was passed since the last tick, so none is skipped between
        // ticks. With 10 cells, a move from 0.30 to 0.52 passes the centres 0.35 and 0.45 and
        // lights cells 3 and 4.
        if (previous_ && *previous_ <= p && p - *previous_ < kSweepLimit) {
            for (int64_t i = 0; i < n; ++i) {
                const double centre = (double(i) + 0.5) / double(n);
                if (centre >= *previous_ && centre <= p) cells[size_t(i)] = 1.0;
            }
        } else {
            // On the first tick, after a loop back to the start or after a jump, only the cell
            // under the head lights up.
            cells[size_t(cellAt(p, n))] = 1.0;
        }
        previous_ = p;
    }
    light_ = std::move(cells);
}

void SessionLibraryPlayer::finished(const AudioPlayback* audio) {
    if (!audio_ || audio != audio_.get()) return;
    playing_ = false;
    // The player stays loaded and rewound, so the next toggle plays it again without opening the
    // file.
    audio_->setCurrentTime(0);
}

} // namespace kr
