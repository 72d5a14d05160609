/*
 * Merges a track into the one an index below it, in stages that run on different threads. The main
 * thread claims the session operation and starts the animation; after a delay the merge queue
 * stops the engine and mixes both tracks; the main queue then installs the result and closes the
 * gap in the track list. The sessionOperation flag spans all of this and is cleared last, by a
 * task posted to the main queue.
 */
#include "Audio/AudioEngine.h"
#include "Audio/TrackMergeInput.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/DecimalText.h"
#include "State/Actions.h"
#include "State/TrackRows.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <vector>

namespace kr {

namespace {

// Runs work on the main queue and returns once it has run.
template <class Work> void runOnMainQueue(Work&& work) {
    // Must not be called from the main thread, which would then wait for work that it has to run
    // itself. The captures by reference hold because this frame stays until the work is done.
    std::promise<void> done;
    MainQueue::main().post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

void Actions::beginTrackMerge(bool below) {
    MainQueue& main = MainQueue::main();
    if (!main.isMainThread()) {
        // A call from another thread posts itself to the main queue and ends here; the checks
        // below run when it arrives there.
        MainQueue::postCommand([this, below] { beginTrackMerge(below); });
        return;
    }
    if (tapesHeld()) return;
    int64_t source = 0;
    int64_t destination = 0;
    {
        // The test and the claim of sessionOperation share one lock, so two requests cannot both
        // get through.
        std::lock_guard lock(transport_);
        TransportState& t = transport_;
        if (t.sessionOperation) return;
        // With track 2 active, `below` merges 3 into 2; otherwise 2 goes into 1. The first track
        // has nothing before it and the last nothing after it, so those requests end here.
        source = below ? t.activeTrack + 1 : t.activeTrack;
        destination = source - 1;
        if (destination < 0 || source >= t.trackCount) return;
        t.sessionOperation = true;
        t.trackMerge =
            TrackMergeAnimation::starting(source, destination, std::chrono::system_clock::now());
    }
    // A shared owner, carried through the delay and the mix, keeps the engine alive until the
    // merge has restarted it.
    std::shared_ptr<AudioEngine> engine =
        links_.audioEngine ? links_.audioEngine->weak_from_this().lock() : nullptr;
    // The user interface animates the merge meanwhile.
    main.postAfter(kTrackMergeDelay, [this, engine, source, destination] {
        mergeQueue_.post(
            [this, engine, source, destination] { mergeTracks(engine, source, destination); });
    });
}

// Every command is refused while this runs, so nothing else touches the tapes
// captured here; the render is stopped.
void Actions::mergeTracks(const std::shared_ptr<AudioEngine>& engine, int64_t source,
                          int64_t destination) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    if (engine) engine->stop();
    // Also keeps the tapes that the installation drops until it is over, so
    // that they are released outside the transport lock.
    std::vector<std::shared_ptr<TapeBuffer>> slots;
    slots.reserve(TapeSlots::kSlotCount);
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot)
        slots.push_back(tapeSlots_.tape(slot));
    std::optional<TrackMergeInput> from;
    std::optional<TrackMergeInput> into;
    {
        // The lock covers only the gathering of the inputs; the mix itself runs without it.
        std::lock_guard lock(transport_);
        from.emplace(source, transport_, slots);
        into.emplace(destination, transport_, slots);
    }
    const auto result = TrackMergeInput::mix(*from, *into);
    const Clock::time_point mixed = Clock::now();

    // The output restarts only once the new tape is in place.
    runOnMainQueue([&] { installTrackMerge(source, destination, result); });
    if (engine) engine->start();
    std::printf(
        "Track merge: background mix + drain %s ms\n",
        fixedText(std::chrono::duration<double, std::milli>(mixed - began).count(), 1).c_str());
    std::fflush(stdout);
    // Posted after the engine's restart, so the claim outlasts both the installation and the
    // restart.
    MainQueue::main().post([this] {
        std::lock_guard lock(transport_);
        transport_.sessionOperation = false;
    });
}

void Actions::installTrackMerge(int64_t source, int64_t destination,
                                const std::shared_ptr<TapeBuffer>& result) {
    // Held for the whole change, so no other holder of the lock sees the tracks half moved.
    std::lock_guard lock(transport_);
    TransportState& t = transport_;
    const int64_t merged = currentSlot(t, destination);
    tapeSlots_.install(merged, result);
    silenceReference(t, merged);
    resetCellRow(t, destination);
    // With five tracks and source 2, track 3 moves to 2 and 4 to 3, then 4 is emptied and the
    // count becomes 4. The upward order matters: each track is read before it is overwritten. If
    // the source is the last track, nothing moves and it is just emptied.
    const int64_t last = t.trackCount - 1;
    for (int64_t track = source; track < last; ++track)
        moveTrackWithLevels(t, track + 1, track);
    emptyTrack(t, last);
    t.trackCount -= 1;
    t.activeTrack = destination;
    t.startSeekFade();
    t.trackMerge.reset();
}

// Adds the volume, pan, peaks and cell row to what moveTrack does. These are copied, so the source
// keeps its values until it is overwritten or emptied.
void Actions::moveTrackWithLevels(TransportState& t, int64_t from, int64_t to) {
    moveTrack(t, from, to);
    t.trackVols.store(to, t.trackVols.load(from));
    t.trackPans.store(to, t.trackPans.load(from));
    t.trackPeakL.store(to, t.trackPeakL.load(from));
    t.trackPeakR.store(to, t.trackPeakR.load(from));
    copyCellRow(t.cellRefOffset, from, to);
}

// Drops the tapes of all sides, not just the chosen one, and puts the levels back to full volume
// and centre pan. The caller holds the transport lock.
void Actions::emptyTrack(TransportState& t, int64_t track) {
    for (int64_t side = 0; side < t.sideCount; ++side) {
        tapeSlots_.install(slotIndex(side, track), nullptr);
        silenceReference(t, slotIndex(side, track));
    }
    t.trackSide.store(track, 0);
    t.trackMuted.store(track, false);
    t.trackVols.store(track, 1.0f);
    t.trackPans.store(track, 0.0f);
    t.trackPeakL.store(track, 0.0f);
    t.trackPeakR.store(track, 0.0f);
    resetCellRow(t, track);
}

} // namespace kr
