/*
 * Copies the transport's state into observable properties on the main thread. startSync() stores
 * the sources and starts a timer; each tick runs sync(), while syncSoon() posts a single extra
 * mirror between ticks. Both go through mirrorTransport(), which copies under the transport lock,
 * releases it, assigns the scalars and then fills the per-track lists, whose length depends on the
 * track count just assigned. Tapes and reference windows are indexed by slot, which is side *
 * slotCapacity + track. Bus names and plug-in slots are refreshed on a slower count of ticks.
 */
#include "State/LooperState.h"

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/TransportState.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kr {

namespace {

// Returns by value, and the result is built before the guard releases the lock, so the caller gets
// a finished copy.
template <class Copy> auto underLock(TransportState& transport, Copy&& copy) {
    std::lock_guard lock(transport);
    return std::forward<Copy>(copy)(transport);
}

// Publishes the summaries of a plug-in container's slots; only the entries
// that differ notify. A missing container leaves its list alone.
template <class Container>
void publishSlots(const Container* container, Observable<std::vector<AUSlotInfo>>& list) {
    if (!container) return;
    for (int64_t i = 0; i < Container::kSlotCount; ++i) {
        auto slot = container->slot(i);
        // A slot counts as loaded when it has a render block. The name can be moved out because
        // slot is a local copy.
        AUSlotInfo info{.loaded = slot.renderBlock != nullptr,
                        .name = std::move(slot.name),
                        .bypass = slot.bypass,
                        .componentDescription = std::nullopt};
        list.setElement(static_cast<size_t>(i), std::move(info));
    }
}

} // namespace

// The transport values that one tick mirrors, copied under the lock and
// assigned after it: the record, and the active track's window on its side.
struct LooperState::TransportCopy {
    TransportValues values;
    bool refOn;
    int64_t refStart;
    int64_t refLen;

    // The caller holds the transport lock. Plain copies only.
    static TransportCopy of(const TransportState& t) {
        // With a capacity of 16, track 2 on side 1 is slot 1 * 16 + 2 = 18.
        const int64_t active = t.trackSide.load(t.activeTrack) * t.slotCapacity + t.activeTrack;
        return {.values = t,
                .refOn = t.trackRefOn.load(active),
                .refStart = t.trackRefStart.load(active),
                .refLen = t.trackRefLen.load(active)};
    }
};

LooperState::LooperState() = default;
LooperState::~LooperState() {
    alive_.cancel();
}

LooperState::BpmInfo LooperState::bpmInfo() const {
    const double rate = sampleRate;
    // The form !(rate > 0) also turns away a NaN rate, which rate <= 0 would let through.
    if (!loopActive || loopIn >= loopOut || !(rate > 0) || loopDivisions < 1) return {};
    return TempoEstimate::fromLoop(loopIn, loopOut, loopDivisions, rate);
}

std::shared_ptr<TapeBuffer> LooperState::tape() const {
    if (!tapeSlots.get()) return nullptr;
    const int64_t track = activeTrack;
    const std::vector<int64_t>& sides = syncedTrackSide;
    // assign() sets activeTrack before syncTrackLists() resizes the lists, so the track can
    // briefly lie past their end; it then counts as side 0.
    const int64_t side = track < std::ssize(sides) ? sides[static_cast<size_t>(track)] : 0;
    return tapeSlots.get()->tape(side * slotCapacity + track);
}

// Of the transport's values, just the tape length and sample rate are taken here; the mirrored
// ones keep their present contents until the first tick or syncSoon().
void LooperState::startSync(const std::shared_ptr<TransportState>& transport, TapeSlots& tapeSlots,
                            int64_t slotCapacity, std::shared_ptr<HalcyxBusReader> busReader,
                            std::shared_ptr<AUInstrumentRack> instrumentRack,
                            std::shared_ptr<AUEffectChain> inputAUChain,
                            std::shared_ptr<AUEffectChain> outputAUChain) {
    MainQueue::assertMainThread();
    transport_ = transport;
    this->tapeSlots = &tapeSlots;
    this->slotCapacity = slotCapacity;
    // The engine allocates these arrays once and keeps them; they never move.
    trackRefOn = transport->trackRefOn.ref();
    trackRefStart = transport->trackRefStart.ref();
    trackRefLen = transport->trackRefLen.ref();
    trackSide = transport->trackSide.ref();
    cellRefSource = transport->cellRefSource.ref();
    busReader_ = std::move(busReader);
    instrumentRack_ = std::move(instrumentRack);
    inputAUChain_ = std::move(inputAUChain);
    outputAUChain_ = std::move(outputAUChain);
    // Fixed when the transport was made, so no lock.
    tapeLength = transport->tapeLength;
    sampleRate = transport->sampleRate;
    // The timer dies with this object, so the tick never outlives it. A timer
    // this call replaces is invalidated as it goes.
    syncTimer_ =
        std::make_unique<RepeatingTimer>(MainQueue::main(), kSyncInterval, [this] { sync(); });
}

void LooperState::syncSoon() {
    MainQueue::assertMainThread();
    if (syncDue_) return;
    syncDue_ = true;
    // The posted task holds its own copy of the token and tests it before touching any member,
    // since the object may be gone by then.
    MainQueue::main().post([this, alive = alive_] {
        if (alive.isCancelled()) return;
        // Cleared before the mirror, so a syncSoon() made while it runs posts a new one and is not
        // lost.
        syncDue_ = false;
        mirrorTransport();
    });
}

void LooperState::sync() {
    MainQueue::assertMainThread();
    if (!mirrorTransport()) return;
    // The 15th tick refreshes and resets the count, which makes four times a second at 60 ticks.
    // syncSoon() calls mirrorTransport() directly and does not advance it.
    if (++busSyncCounter_ >= kRefreshTicks) {
        busSyncCounter_ = 0;
        busSlotNames = busReader_ ? busReader_->activeSlotNames() : std::vector<std::string>{};
        syncAUSlots();
    }
}

bool LooperState::mirrorTransport() {
    // Held until the end of the mirror, so the transport cannot go away between the two lock
    // sections or while its track arrays are read.
    const std::shared_ptr<TransportState> transport = transport_.lock();
    if (!transport) return false;

    // Two short lock sections, each a plain copy; everything is assigned
    // after the lock is released.
    trackMerge = underLock(*transport, [](TransportState& t) { return t.trackMerge; });
    // The lock was released in between, so trackMerge may come from a slightly earlier moment than
    // these values.
    const TransportCopy copy = underLock(*transport, TransportCopy::of);
    assign(copy);

    // Has to follow assign(): both list steps use the trackCount it has just set.
    if (hasTrackArrays()) {
        syncTrackLists(*transport);
        if (tapeSlots.get()) syncMaxWriteEnd();
    }

    midiTriggerMode = copy.values.midiTriggerMode;
    return true;
}

void LooperState::assign(const TransportCopy& c) {
    const TransportValues& v = c.values;
    isPlaying = v.isPlaying;
    isRecording = v.isRecording;
    headPos = v.headPos;
    tapeDir = v.tapeDir;
    tapeSpeed = v.tapeSpeed;
    loopIn = v.loopIn;
    loopOut = v.loopOut;
    loopActive = v.loopActive;
    loopDivisions = v.loopDivisions;
    refOn = c.refOn;
    refStart = c.refStart;
    refLen = c.refLen;
    overwriteMode = v.overwriteMode;
    playVol = v.playVol;
    inputVol = v.inputVol;
    inputPan = v.inputPan;
    inputMuted = v.inputMuted;
    peakInL = v.peakInL;
    peakInR = v.peakInR;
    peakOutL = v.peakOutL;
    peakOutR = v.peakOutR;
    inputChannel = v.inputChannel;
    linearInterp = v.linearInterp;
    cleanStack = v.cleanStack;
    busInputEnabled = v.busInputEnabled;
    busPeak = v.busPeak;
    writeFX = v.fx.writeFX;
    inputFX = v.fx.inputFX;
    outputFX = v.fx.outputFX;
    trackCount = v.trackCount;
    activeTrack = v.activeTrack;
}

bool LooperState::hasTrackArrays() const {
    return trackRefOn.get() && trackRefStart.get() && trackRefLen.get() && trackSide.get();
}

void LooperState::syncTrackLists(TransportState& transport) {
    const int64_t count = trackCount;
    // One list's length stands for all eight, as resizeTrackLists() replaces them together.
    if (std::ssize(syncedRefOn.get()) != count) resizeTrackLists(count);

    const TrackArrayRef<int64_t>& sides = *trackSide.get();
    const int64_t capacity = slotCapacity;
    // `count` is the copy taken in the lock section: trackCount itself is
    // written under the lock by threads other than this one (a restore).
    for (int64_t t = 0; t < count; ++t) {
        const auto i = static_cast<size_t>(t);
        const int64_t side = sides.load(t);
        syncedTrackSide.setElement(i, side);
        syncedTrackMuted.setElement(i, transport.trackMuted.load(t));
        syncedTrackVols.setElement(i, transport.trackVols.load(t));
        syncedTrackPeakL.setElement(i, transport.trackPeakL.load(t));
        syncedTrackPeakR.setElement(i, transport.trackPeakR.load(t));
        // Uses the side loaded above, not a second load, so the window shown matches the side
        // shown even if the side changes meanwhile.
        const int64_t slot = side * capacity + t;
        syncedRefOn.setElement(i, trackRefOn.get()->load(slot));
        syncedRefStart.setElement(i, trackRefStart.get()->load(slot));
        syncedRefLen.setElement(i, trackRefLen.get()->load(slot));
    }
}

// Fills in neutral values, with volume at 1, which the loop in syncTrackLists() overwrites in the
// same pass.
void LooperState::resizeTrackLists(int64_t count) {
    const auto n = static_cast<size_t>(count);
    syncedRefOn = std::vector<bool>(n, false);
    syncedRefStart = std::vector<int64_t>(n, 0);
    syncedRefLen = std::vector<int64_t>(n, 0);
    syncedTrackSide = std::vector<int64_t>(n, 0);
    syncedTrackMuted = std::vector<bool>(n, false);
    syncedTrackVols = std::vector<float>(n, 1.0f);
    syncedTrackPeakL = std::vector<float>(n, 0.0f);
    syncedTrackPeakR = std::vector<float>(n, 0.0f);
}

// Ends of 48000 and 96000 with a third slot empty give 96000; no tapes at all give 0. The result
// is assigned once after the loop, so a partial maximum is never published.
void LooperState::syncMaxWriteEnd() {
    const TrackArrayRef<int64_t>& sides = *trackSide.get();
    const TapeSlots& slots = *tapeSlots.get();
    const int64_t capacity = slotCapacity;
    const int64_t count = trackCount;
    int64_t largest = 0;
    for (int64_t t = 0; t < count; ++t) {
        if (auto tape = slots.tape(sides.load(t) * capacity + t))
            largest = std::max(largest, tape->writeEnd());
    }
    syncedMaxWriteEnd = largest;
}

void LooperState::syncAUSlots() {
    publishSlots(instrumentRack_.get(), auInstrumentSlots);
    publishSlots(inputAUChain_.get(), auInputEffectSlots);
    publishSlots(outputAUChain_.get(), auOutputEffectSlots);
}

} // namespace kr
