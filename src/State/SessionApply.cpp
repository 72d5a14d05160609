/*
 * Moves a stored session into the transport and forces its numbers into range on the way. The
 * track count is settled first, because the track and window steps use it as their limit.
 * Positions are bounded by the tape length the transport has at that moment, so the tape must be
 * in place before the call. Optional lists and effect settings that are absent leave the
 * transport's values alone, except that missing side A windows fall back to the single stored
 * window.
 */
#include "State/SessionApply.h"

#include <algorithm>

namespace kr {

namespace {

// std::clamp without its precondition: a bound pair that crosses (a tape of
// length 0) gives lo.
template <class T> T within(T value, T lo, T hi) {
    // With value 5, lo 0 and hi −1, min gives −1 and max lifts it to 0; std::clamp is undefined
    // for such bounds.
    return std::max(lo, std::min(value, hi));
}

// Sets entries 0...min(list size, limit) − 1 through `set`; an absent list
// changes nothing.
template <class T, class Set>
void applyList(const std::optional<std::vector<T>>& list, int64_t limit, Set set) {
    if (!list) return;
    // Three entries with a limit of 2 set entries 0 and 1; one entry with a limit of 2 leaves
    // entry 1 unchanged.
    const int64_t count = std::min(static_cast<int64_t>(list->size()), limit);
    for (int64_t i = 0; i < count; ++i)
        set(i, (*list)[static_cast<size_t>(i)]);
}

// Start and length are bounded separately, and their sum is not bounded here. On a tape of 1000
// frames, start 1200 becomes 999 and length 1200 becomes 1000.
void setWindow(TransportState& transport, int64_t entry, bool on, int64_t start, int64_t len) {
    transport.trackRefOn.store(entry, on);
    transport.trackRefStart.store(entry, within<int64_t>(start, 0, transport.tapeLength - 1));
    transport.trackRefLen.store(entry, within<int64_t>(len, 0, transport.tapeLength));
}

// Refers to the session's own lists, so it must not outlive the session it was made from.
struct WindowLists {
    const std::optional<std::vector<bool>>& on;
    const std::optional<std::vector<int64_t>>& start;
    const std::optional<std::vector<int64_t>>& len;
};

// One side's reference windows, when all three lists are there; only the
// tracks that every list covers.
bool applyWindows(const WindowLists& lists, int64_t side, int64_t trackCount,
                  TransportState& transport) {
    // False means a list is absent. Lists that are present but empty give true and set nothing,
    // which also keeps the caller from using its fallback.
    if (!lists.on || !lists.start || !lists.len) return false;
    // Lists of 4, 4 and 3 entries on 8 tracks set windows for tracks 0 to 2.
    const int64_t count =
        std::min({static_cast<int64_t>(lists.on->size()), static_cast<int64_t>(lists.start->size()),
                  static_cast<int64_t>(lists.len->size()), trackCount});
    for (int64_t t = 0; t < count; ++t) {
        const auto i = static_cast<size_t>(t);
        setWindow(transport, TapeSlots::slotIndex(side, t), (*lists.on)[i], (*lists.start)[i],
                  (*lists.len)[i]);
    }
    return true;
}

float unitRange(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

// Taken by value: the stored session stays as it was and the bounded copy is returned.
WriteVuzuzoveSettings clamped(WriteVuzuzoveSettings settings) {
    for (WriteFXKind kind : kAllWriteFXKinds) {
        WriteFXStage& stage = settings.stage(kind);
        stage.sane = unitRange(stage.sane);
        stage.mess = unitRange(stage.mess);
    }
    return settings;
}

RuntimeFXChainState clamped(RuntimeFXChainState chain) {
    // Pointers into the local copy, so that the changes land in what is returned.
    for (FXSlot* slot : {&chain.slot0, &chain.slot1, &chain.slot2}) {
        slot->stage = std::clamp<int64_t>(slot->stage, 0, 2);
        for (auto* params : {&slot->params0, &slot->params1, &slot->params2}) {
            // Absent parameters stay absent and are not filled with defaults.
            if (!*params) continue;
            (*params)->param1 = unitRange((*params)->param1);
            (*params)->param2 = unitRange((*params)->param2);
            (*params)->mix = unitRange((*params)->mix);
        }
    }
    return chain;
}

void applyTransport(const SessionState& s, TransportState& transport) {
    const int64_t tapeLength = transport.tapeLength;
    // A position has to be a frame of the tape, a loop end may equal the length: on 1000 frames, a
    // head at 1000 goes to 999 while a loopOut of 1000 stays.
    transport.headPos = within<int64_t>(s.headPos, 0, tapeLength - 1);
    transport.loopActive = s.loopActive;
    transport.loopDivisions =
        std::clamp<int64_t>(s.loopDivisions, 1, TransportState::kCellsPerTrack);
    transport.tapeDir = tapeDirectionFromRaw(s.tapeDir);
    transport.tapeSpeed = tapeSpeedFromRaw(s.tapeSpeed);
    // Each end on its own, as stored: loopIn after loopOut stays so.
    transport.loopIn = within<int64_t>(s.loopIn, 0, tapeLength);
    transport.loopOut = within<int64_t>(s.loopOut, 0, tapeLength);
    transport.playVol = std::clamp(s.playVol, 0.0f, 2.0f);
    transport.inputVol = std::clamp(s.inputVol, 0.0f, 2.0f);
    transport.inputPan = std::clamp(s.inputPan, -1.0f, 1.0f);
    transport.overwriteMode = s.overwriteMode;
    transport.cleanStack = s.cleanStack;
}

void applyTracks(const SessionState& s, int64_t n, TransportState& transport) {
    transport.trackCount = n;
    // n is at least 1, so n − 1 is a valid track. An absent active track means the first.
    transport.activeTrack = within<int64_t>(s.activeTrack.value_or(0), 0, n - 1);
    applyList(s.trackMuted, n,
              [&](int64_t t, bool muted) { transport.trackMuted.store(t, muted); });
    // Volumes and pans reach every stored track up to the capacity, also
    // beyond the track count.
    applyList(s.trackVols, TransportState::kTrackCapacity,
              [&](int64_t t, float v) { transport.trackVols.store(t, std::clamp(v, 0.0f, 2.0f)); });
    applyList(s.trackPans, TransportState::kTrackCapacity, [&](int64_t t, float p) {
        transport.trackPans.store(t, std::clamp(p, -1.0f, 1.0f));
    });
    // A stored side other than 1 becomes side 0, so the value can be used as an index.
    applyList(s.trackSide, n,
              [&](int64_t t, int64_t side) { transport.trackSide.store(t, side == 1 ? 1 : 0); });
}

void applyReferenceWindows(const SessionState& s, int64_t n, TransportState& transport) {
    if (!applyWindows({s.trackRefOn, s.trackRefStart, s.trackRefLen}, 0, n, transport)) {
        // Without the lists only track 1's side A window is known.
        setWindow(transport, 0, s.refOn, s.refStart, s.refLen);
    }
    // The result is ignored on purpose: side B has no older single window to fall back on and
    // keeps what the transport holds.
    applyWindows({s.trackRefOnB, s.trackRefStartB, s.trackRefLenB}, 1, n, transport);
}

void applyEffects(const SessionState& s, FXState& fx) {
    if (s.writeFX) fx.writeFX = clamped(*s.writeFX);
    if (s.inputFX) fx.inputFX = clamped(*s.inputFX);
    if (s.outputFX) fx.outputFX = clamped(*s.outputFX);
}

} // namespace

int64_t sessionTrackCount(std::optional<int64_t> stored) {
    // A stored 0 or a negative count becomes 1, which lets the callers rely on a last track n − 1.
    return std::clamp<int64_t>(stored.value_or(1), 1, TransportState::kTrackCapacity);
}

void applySessionState(const SessionState& state, TransportState& transport) {
    const int64_t n = sessionTrackCount(state.trackCount);
    applyTransport(state, transport);
    applyTracks(state, n, transport);
    applyReferenceWindows(state, n, transport);
    applyEffects(state, transport.fx);
}

} // namespace kr
