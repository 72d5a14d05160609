/*
 * Holds the sampler's model for the main thread and shares it with the render thread under one
 * lock. Each render cycle tries that lock to copy a snapshot and again to write its results back;
 * syncTick() then turns those results into observables. A request number, raised with each
 * main-thread change to the record flags or the material, keeps results of older cycles from
 * undoing it. Replaced buffers are retired until the engine's cycle count shows that no cycle can
 * still read them. Commands go straight to the engine, or wait here until setEngine() names one.
 */
#include "Kerfin/KerfinState.h"

#include "Audio/AudioImportDecoder.h"
#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinEngine.h"
#include "Kerfin/KerfinWavWriter.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "State/FilePanels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace kr {

namespace {

// A loaded buffer has at least this much room, because arming reuses the current buffer and a take
// ends at its capacity.
constexpr double kRecordSeconds = 30;
constexpr double kMaxFileSeconds = 600;
constexpr float kNormalizeTarget = 0.9885531f; // -0.1 dB
// A peak this low counts as silence: it keeps the division below away from zero and noise from
// being raised by a factor of nearly a million.
constexpr float kSilentPeak = 1e-6f;

int64_t thirtySeconds(double rate) {
    return static_cast<int64_t>(rate * kRecordSeconds);
}

// Scales [start, end) so its peak lands at -0.1 dB before the soft clip.
void normalizeRegion(KerfinBuffer& material, int64_t start, int64_t end) {
    // Frames outside the buffer count as silence and are left alone.
    const int64_t first = std::max<int64_t>(start, 0);
    const int64_t last = std::min(end, material.capacity());
    // One peak serves both channels, so the common gain keeps the stereo balance.
    float peak = 0;
    for (int64_t i = first; i < last; ++i) {
        const StereoFrame f = material.frame(i);
        peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
    }
    if (peak <= kSilentPeak) return;
    // A peak of 0.5 gives a gain of about 1.98, so a sample of 0.25 becomes about 0.49 before the
    // clip; a peak above the target gives a gain below 1.
    const float gain = kNormalizeTarget / peak;
    for (int64_t i = first; i < last; ++i) {
        const StereoFrame f = material.frame(i);
        material.setFrame(i, {softClip(gain * f.left), softClip(gain * f.right)});
    }
}

} // namespace

KerfinState::KerfinState() : sectionGain_(filledSections(1.0f)) {
}

KerfinState::~KerfinState() = default;

// Changes the number alone: the current buffer is not resampled, while bpm(), file loads and the
// size of new takes follow the new rate.
void KerfinState::setSampleRate(double rate) {
    edit([&](Changes& c) { c.set(sampleRate_, rate); });
}
void KerfinState::setChokeMode(bool on) {
    edit([&](Changes& c) { c.set(chokeMode_, on); });
}
void KerfinState::setGateMode(bool on) {
    edit([&](Changes& c) { c.set(gateMode_, on); });
}
// Stored as given, without a clamp; the engine multiplies by it after the soft clip, so values
// above 1 can exceed the clipped level.
void KerfinState::setOutVol(float volume) {
    edit([&](Changes& c) { c.set(outVol_, volume); });
}
void KerfinState::setMuteInputOnRecord(bool on) {
    edit([&](Changes& c) { c.set(muteInputOnRecord_, on); });
}

// The order matters: the new engine gets the current buffer first, is attached next and receives
// the waiting commands last.
void KerfinState::setEngine(KerfinEngine* engine) {
    if (engine == engine_) return;
    // The engine let go has no output unit any more: no cycle reads what it retired.
    if (engine_) engine_->setAttached(false);
    // The stamps in this list count the old engine's cycles and mean nothing against another
    // engine's counter.
    retired_.clear();
    engine_ = engine;
    if (!engine_) return;
    // A load while the engine was starting went to the state alone: the
    // engine would otherwise play what it was handed at creation.
    std::shared_ptr<KerfinBuffer> handed;
    {
        std::lock_guard guard(lock_);
        handed = engine_->exchangeCachedBuffer(buffer_);
    }
    // The new engine may already be running cycles on the buffer it was created with, so that one
    // is retired rather than dropped.
    retire(std::move(handed));
    engine_->setAttached(true);
    // The list is emptied before the commands are passed on, so none can be sent twice, and they
    // keep their order.
    for (const auto& command : std::exchange(waitingCommands_, {}))
        engine_->enqueue(command);
}

std::shared_ptr<KerfinBuffer> KerfinState::buffer() const {
    std::lock_guard guard(lock_);
    return buffer_;
}

// The render thread writes this length while a take grows, so even the main thread needs the lock
// to read it.
int64_t KerfinState::length() const {
    std::lock_guard guard(lock_);
    return activeLength_;
}

// Each section counts as one beat: 8 sections over 192000 frames at 48000 Hz last 4 seconds, which
// gives 120. An empty window is taken as one frame to avoid dividing by zero.
double KerfinState::bpm() const {
    std::lock_guard guard(lock_);
    if (!isLoaded_.get() || divisions_.get() < 1) return 0;
    return static_cast<double>(divisions_.get()) * 60.0 * sampleRate_.get() /
           static_cast<double>(std::max<int64_t>(1, globalEnd_.get() - globalStart_.get()));
}

KerfinRenderSnapshot KerfinState::renderSnapshot() const {
    std::lock_guard guard(lock_);
    return renderSnapshotLocked();
}

// For the render thread, which must not wait. When the lock is busy `into` is left untouched, so
// the caller's previous copy stays usable.
bool KerfinState::tryRenderSnapshot(KerfinRenderSnapshot& into) const {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (guard.owns_lock()) into = renderSnapshotLocked();
    return guard.owns_lock();
}

// The caller holds the lock. The buffer goes out as a plain pointer, so the render thread never
// owns a reference and cannot be the one to free it.
KerfinRenderSnapshot KerfinState::renderSnapshotLocked() const {
    return {
        .buffer = buffer_.get(),
        .sampleRate = sampleRate_.get(),
        .length = activeLength_,
        .isLoaded = isLoaded_.get(),
        .divisions = std::clamp<int64_t>(divisions_.get(), 1, kKerfinMaxSections),
        .chokeMode = chokeMode_.get(),
        .gateMode = gateMode_.get(),
        .outVol = outVol_.get(),
        .muteInputOnRecord = muteInputOnRecord_.get(),
        .recordTrigger = recordTrigger_.get(),
        .isRecordArmed = isRecordArmed_.get(),
        .isRecording = isRecording_.get(),
        .activeSection = activeSection_.get(),
        .viewSection = viewSection_.get(),
        .globalStart = globalStart_.get(),
        .globalEnd = globalEnd_.get(),
        .sectionStartOffsets = sectionStartOffsets_.get(),
        .sectionEndOffsets = sectionEndOffsets_.get(),
        .sectionGain = sectionGain_.get(),
        .sectionPitchSemi = sectionPitchSemi_.get(),
        .sectionPitchCents = sectionPitchCents_.get(),
        .sectionLoopMode = sectionLoopMode_.get(),
        .sectionReverse = sectionReverse_.get(),
        .handOverRequest = handOverRequest_,
    };
}

// Called by the render thread. A result that finds the lock busy is dropped, and the next fresh
// cycle publishes a newer one. If arming raises the request from 4 to 5, a cycle that copied 4
// still delivers its heads and meters, but its flags and length are ignored.
void KerfinState::applyRenderState(const KerfinRenderState& state) {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    const KerfinRenderState previous = raw_;
    raw_ = state;
    if (state.handOverRequest == handOverRequest_) {
        activeLength_ = std::max<int64_t>(state.length, 0);
    } else {
        // Heads and meters always; the record flags and the length only
        // once the render has seen the main thread's last change to them.
        raw_.isRecording = previous.isRecording;
        raw_.isRecordArmed = previous.isRecordArmed;
        // The number stays paired with the flags kept beside it, since syncTick() compares it
        // before it uses them.
        raw_.handOverRequest = previous.handOverRequest;
    }
}

// Loading

void KerfinState::load(const TapeBuffer& tape, int64_t start, int64_t length, float playVol,
                       int64_t divisions) {
    // A length of zero or less still loads one frame, so the material is never empty.
    const int64_t n = std::max<int64_t>(length, 1);
    auto material = std::make_shared<KerfinBuffer>(tape.sampleRate(),
                                                   std::max(n, thirtySeconds(tape.sampleRate())));
    material->loadFromTape(tape, start, n, playVol);
    replaceMaterial(std::move(material), n, divisions, tape.sampleRate());
}

bool KerfinState::loadFromFile(const std::filesystem::path& url, int64_t divisions) {
    // No lock is needed to read an observable here: the render thread writes only raw_ and
    // activeLength_.
    const double rate = sampleRate_.get();
    const std::string name = url.filename().string();
    // Decoding comes before any change to the model, so a failure leaves the current material
    // playing.
    auto decoded = AudioImportDecoder::decode(url, rate, 0, std::nullopt, kMaxFileSeconds);
    if (!decoded) {
        std::printf("Kerfin: %s: %s\n", name.c_str(), decoded.error().description().c_str());
        std::fflush(stdout);
        return false;
    }
    const int64_t frames = decoded->frameLength();
    auto material = std::make_shared<KerfinBuffer>(rate, std::max(thirtySeconds(rate), frames));
    const auto left = decoded->channel(0);
    const auto right = decoded->channel(1);
    for (int64_t i = 0; i < frames && i < material->capacity(); ++i)
        material->setFrame(i, {softClip(left[i]), softClip(right[i])});
    // The buffer was made at the state's own rate, so there is no new rate to store.
    replaceMaterial(std::move(material), frames, divisions, std::nullopt);
    std::printf("Kerfin: loaded %s (%lld samples, %lldHz)\n", name.c_str(),
                static_cast<long long>(frames), static_cast<long long>(rate));
    std::fflush(stdout);
    return true;
}

void KerfinState::replaceMaterial(std::shared_ptr<KerfinBuffer> material, int64_t activeLength,
                                  int64_t divisions, std::optional<double> sampleRate) {
    // Carries the old buffer out of the edit, so that it is neither retired nor freed while the
    // lock is held.
    std::shared_ptr<KerfinBuffer> replaced;
    edit([&](Changes& c) {
        replaced = std::exchange(buffer_, material);
        if (sampleRate) c.set(sampleRate_, *sampleRate);
        c.set(divisions_, std::clamp<int64_t>(divisions, 1, kKerfinMaxSections));
        c.set(isLoaded_, true);
        activeLength_ = activeLength;
        c.set(globalStart_, 0);
        c.set(globalEnd_, activeLength);
        c.set(activeSection_, -1);
        c.set(viewSection_, 0);
        c.set(isRecordArmed_, false);
        c.set(isRecording_, false);
        // Without a new number, a cycle already under way could write the old material's length
        // and record flags over the values just set.
        ++handOverRequest_;
        resetRegionStateLocked(c);
    });
    retire(std::move(replaced));
    handToEngine(material);
    // Must follow the swap, because normalizeFullBuffer() works on whatever buffer_ holds and
    // takes the lock itself.
    if (normalizeInput.get()) normalizeFullBuffer();
}

// The engine prefers its own buffer to the snapshot's, so code that changes buffer_ has to call
// this too, or the old material would go on playing.
void KerfinState::handToEngine(const std::shared_ptr<KerfinBuffer>& material) {
    if (engine_) retire(engine_->exchangeCachedBuffer(material));
}

void KerfinState::retire(std::shared_ptr<KerfinBuffer> replaced) {
    // A render cycle may still read the buffer through a snapshot or the
    // engine's cached pointer; the render thread itself never frees one.
    if (replaced && engine_) retired_.push_back({std::move(replaced), engine_->renderCycles()});
    releaseRetiredBuffers();
}

void KerfinState::releaseRetiredBuffers() {
    // With no engine there are no cycles to wait for.
    if (!engine_) {
        retired_.clear();
        return;
    }
    const uint64_t cycles = engine_->renderCycles();
    // A cycle that saw the buffer ends by cyclesAtRemoval + 1; + 2 leaves a margin.
    std::erase_if(retired_, [&](const Retired& r) { return cycles >= r.cyclesAtRemoval + 2; });
}

// Sync

void KerfinState::startSync() {
    // The timer dies with this object, so its tick never outlives it; one it
    // replaces is invalidated as it goes.
    syncTimer_ =
        std::make_unique<RepeatingTimer>(MainQueue::main(), kSyncInterval, [this] { syncTick(); });
}

// Retired buffers are then no longer released by the tick, but the next call to retire() catches
// up.
void KerfinState::stopSync() {
    syncTimer_.reset();
}

// Copies the render's results under the lock and assigns them after it, so the lock is held only
// briefly and the render thread rarely misses its turn.
void KerfinState::syncTick() {
    KerfinRenderState published;
    int64_t length = 0;
    bool answered = false;
    {
        std::lock_guard guard(lock_);
        published = raw_;
        length = activeLength_;
        // Flags published before the render saw the main thread's last change
        // would undo it.
        answered = raw_.handOverRequest == handOverRequest_;
    }
    playbackHead = published.playbackHead;
    voiceHeads = published.voiceHeads;
    // This is how a take that began on the input level, or ended on a full buffer, reaches the
    // record flags on the main thread.
    if (answered) {
        edit([&](Changes& c) {
            c.set(isRecording_, published.isRecording);
            c.set(isRecordArmed_, published.isRecordArmed);
        });
    }
    inputPeakL = published.peakInL;
    inputPeakR = published.peakInR;
    inputPeak = published.peakIn;
    outputPeak = published.peakOut;
    outputPeakL = published.peakOutL;
    outputPeakR = published.peakOutR;
    edit([&](Changes& c) {
        if (buffer_)
            buffer_->setLength(std::max<int64_t>(std::min(length, buffer_->capacity()), 0));
        // Arming sets the length to 0, so the material counts as loaded again once the take holds
        // its first frames.
        c.set(isLoaded_, length > 0);
    });
    releaseRetiredBuffers();
}

// Geometry

KerfinGrid KerfinState::gridLocked() const {
    // The grid points into the offset arrays instead of copying them, so it must be used up before
    // the lock is released.
    return {activeLength_,
            divisions_.get(),
            globalStart_.get(),
            globalEnd_.get(),
            &sectionStartOffsets_.get(),
            &sectionEndOffsets_.get()};
}

// The triggered section wins over the viewed one. With no active section, a view of 12 and 8
// divisions, the result is 7.
int64_t KerfinState::selectedSectionIndexLocked() const {
    const int64_t active = activeSection_.get();
    const int64_t divisions = divisions_.get();
    if (active >= 0 && active < divisions) return active;
    return std::clamp<int64_t>(viewSection_.get(), 0, std::max<int64_t>(divisions - 1, 0));
}

int64_t KerfinState::selectedSectionIndex() const {
    std::lock_guard guard(lock_);
    return selectedSectionIndexLocked();
}

// The forms ending in Locked expect the lock to be held already; the public ones take it
// themselves and must not be called under it.
int64_t KerfinState::sectionStartLocked(int64_t index) const {
    return gridLocked().section(index).start;
}

int64_t KerfinState::sectionEndLocked(int64_t index) const {
    return gridLocked().section(index).end;
}

int64_t KerfinState::sectionStart(int64_t index) const {
    std::lock_guard guard(lock_);
    return sectionStartLocked(index);
}

int64_t KerfinState::sectionEnd(int64_t index) const {
    std::lock_guard guard(lock_);
    return sectionEndLocked(index);
}

// An index outside the current sections gives unity gain rather than an error.
float KerfinState::sectionGainValue(int64_t index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || index >= divisions_.get() || index >= kKerfinMaxSections) return 1.0f;
    return clampedSectionGain(sectionGain_.get()[index]);
}

// Playing

void KerfinState::triggerSection(int64_t index, std::optional<int64_t> midiNote, float velocity) {
    bool accepted = false;
    edit([&](Changes& c) {
        accepted = isLoaded_.get() && activeLength_ >= 1 && index >= 0 && index < divisions_.get();
        if (!accepted) return;
        c.set(activeSection_, index);
        c.set(viewSection_, index);
    });
    // Sent after the edit because send() may call onRequireEngine, and an engine set from there
    // takes the lock again.
    if (accepted) send(KerfinTriggerSection{index, midiNote, velocity});
}

void KerfinState::audition(int64_t position) {
    int64_t clamped = 0;
    {
        std::lock_guard guard(lock_);
        // With 1000 frames a position of 5000 becomes 999; without material the result is 0.
        clamped = std::max<int64_t>(std::min(activeLength_ - 1, position), 0);
    }
    send(KerfinAudition{clamped});
}

void KerfinState::stopAll() {
    // Triggers still waiting are dropped as well, or they would sound once an engine arrives. No
    // engine is requested just to be silent.
    waitingCommands_.clear();
    if (engine_) engine_->enqueue(KerfinStopAll{});
}

// Notes 48 to 79 map to sections 0 to 31, so note 60 asks for section 12, which triggerSection()
// refuses when there are only 8. The note itself travels along as the id its release will name.
void KerfinState::noteOn(int64_t note, int64_t velocity) {
    if (note == 41) toggleRecordArm();
    if (note >= 48 && note <= 79)
        triggerSection(note - 48, note, static_cast<float>(velocity) / 127.0f);
}

void KerfinState::noteOff(int64_t note) {
    // A release cannot concern a voice that never started.
    if (!engine_ && waitingCommands_.empty()) return;
    // While triggers wait for an engine, the release queues behind them, so the two arrive in
    // order.
    send(KerfinNoteOff{note});
}

void KerfinState::send(const KerfinCommand& command) {
    if (engine_) {
        engine_->enqueue(command);
        return;
    }
    // With nobody to provide an engine, a stored command would have no receiver, so it is dropped.
    if (!onRequireEngine) return;
    // Stored before the callback, which may set an engine at once and so hand the list over. When
    // the list is full, the newest command is the one lost.
    if (std::ssize(waitingCommands_) < kMaxWaitingCommands) waitingCommands_.push_back(command);
    onRequireEngine();
}

// Recording

void KerfinState::toggleRecordArm() {
    if (!engine_ && onRequireEngine) onRequireEngine();
    // An armed recorder and a running take are both ended by the same call; only an idle one is
    // armed.
    const bool arm = !isRecording_.get() && !isRecordArmed_.get();
    std::shared_ptr<KerfinBuffer> target;
    bool normalize = false;
    if (arm) {
        // Made and cleared before the lock: zeroing a long buffer under it
        // would stall the render. Nothing records into it while idle.
        target = buffer();
        if (!target) target = std::make_shared<KerfinBuffer>(sampleRate_.get(), recordFrames());
        target->clear();
        target->setLength(0);
        edit([&](Changes& c) {
            buffer_ = target;
            activeLength_ = 0;
            c.set(isLoaded_, false);
            c.set(isRecordArmed_, true);
            c.set(isRecording_, false);
            c.set(globalStart_, 0);
            // The window spans the longest planned take from the outset; the grid cuts it to the
            // frames present as the length grows.
            c.set(globalEnd_, recordFrames());
            c.set(activeSection_, -1);
            c.set(viewSection_, 0);
            // The engine adopts the record flags only with a number it has not seen, and then
            // resets its pre-roll and record position.
            ++handOverRequest_;
        });
    } else {
        edit([&](Changes& c) {
            c.set(isRecording_, false);
            c.set(isRecordArmed_, false);
            ++handOverRequest_;
            target = buffer_;
            if (!target) return;
            // The take keeps the length the render thread last published, limited to what the
            // buffer can hold.
            const int64_t n = std::min(target->capacity(), activeLength_);
            activeLength_ = std::max<int64_t>(n, 0);
            target->setLength(activeLength_);
            c.set(isLoaded_, n > 0);
            c.set(globalStart_, 0);
            if (n > 0) {
                c.set(globalEnd_, activeLength_);
                c.set(viewSection_,
                      std::clamp<int64_t>(viewSection_.get(), 0,
                                          std::max<int64_t>(divisions_.get() - 1, 0)));
                normalize = normalizeInput.get();
            } else {
                c.set(globalEnd_, 0);
                c.set(activeSection_, -1);
                c.set(viewSection_, 0);
            }
        });
    }
    handToEngine(target);
    // The engine mixes no voices while armed or recording; without this, voices started earlier
    // could carry on in the new material afterwards.
    if (arm && engine_) engine_->enqueue(KerfinStopAll{});
    // Left until the edit is over, since normalizing takes the lock itself.
    if (normalize) normalizeFullBuffer();
}

void KerfinState::adjustRecordTrigger(float delta) {
    edit([&](Changes& c) {
        // At 0 even silence reaches the threshold, so an armed take starts with the next frame.
        c.set(recordTrigger_, std::clamp(recordTrigger_.get() + delta, 0.0f, 1.0f));
    });
}

// At 48000 Hz this is 1440000 frames; the minimum of 1 covers a rate of zero.
int64_t KerfinState::recordFrames() const {
    return std::max<int64_t>(thirtySeconds(sampleRate_.get()), 1);
}

// Export

void KerfinState::exportToFile() {
    std::shared_ptr<KerfinBuffer> material = buffer();
    if (!material || length() < 1 || !filePanels) return;
    // The buffer as the panel opens; the length as the user confirms.
    std::weak_ptr<int> alive = lifetime_;
    filePanels->saveWAVFile("Kerfin-export.wav",
                            [this, alive, material](std::optional<std::filesystem::path> url) {
                                if (!url || alive.expired()) return;
                                writeKerfinWav(*material, length(), *url);
                            });
}

// Normalizing

void KerfinState::normalizeFullBuffer() {
    // Only the pointer and length are taken under the lock. The shared reference keeps the buffer
    // alive during the scaling, which would block the render's snapshots if done under the lock.
    std::shared_ptr<KerfinBuffer> material;
    int64_t n = 0;
    {
        std::lock_guard guard(lock_);
        material = buffer_;
        n = activeLength_;
    }
    if (material && n >= 1) normalizeRegion(*material, 0, n);
}

void KerfinState::normalizeAllRegions() {
    std::shared_ptr<KerfinBuffer> material;
    // All bounds are fixed under one lock before any scaling starts, so they belong to the same
    // length, window and offsets.
    KerfinSectionArray<KerfinSectionBounds> regions{};
    int64_t count = 0;
    {
        std::lock_guard guard(lock_);
        if (!buffer_ || activeLength_ < 1 || divisions_.get() < 1) return;
        material = buffer_;
        count = std::min<int64_t>(divisions_.get(), kKerfinMaxSections);
        for (int64_t i = 0; i < count; ++i)
            regions[i] = gridLocked().section(i);
    }
    // Each on its own peak, in order: overlapping sections are scaled once each.
    for (int64_t i = 0; i < count; ++i)
        if (regions[i].start < regions[i].end)
            normalizeRegion(*material, regions[i].start, regions[i].end);
}

void KerfinState::normalizeSelectedRegion() {
    std::shared_ptr<KerfinBuffer> material;
    KerfinSectionBounds region;
    {
        std::lock_guard guard(lock_);
        // Chosen under the same lock as the bounds, so the index and the grid agree.
        const int64_t i = selectedSectionIndexLocked();
        if (!buffer_ || activeLength_ < 1 || divisions_.get() < 1 || i < 0 || i >= divisions_.get())
            return;
        material = buffer_;
        region = gridLocked().section(i);
    }
    if (region.start < region.end) normalizeRegion(*material, region.start, region.end);
}

} // namespace kr
