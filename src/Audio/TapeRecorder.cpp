/*
 * Writes input frames into the active track's tape at positions mapped from the head. target()
 * picks the tape and positions, and record() scales the frame and writes it there. prevIn_ carries
 * the last input from call to call, so frames must arrive in input order.
 */
#include "Audio/TapeRecorder.h"

#include <algorithm>

namespace kr {
namespace {

StereoFrame scaled(StereoFrame frame, float gain) {
    return {gain * frame.left, gain * frame.right};
}

void writeFrame(TapeBuffer& tape, int64_t pos, StereoFrame value, bool overwrite) {
    // Left and right are interleaved: frame 5 fills samples 10 and 11 and raises the write end to
    // at least 6.
    const int64_t index = 2 * pos;
    tape.setSample(index, overwrite ? value.left : tape.sample(index) + value.left);
    tape.setSample(index + 1, overwrite ? value.right : tape.sample(index + 1) + value.right);
    tape.setWriteEnd(std::max(tape.writeEnd(), pos + 1));
}

} // namespace

TapeRecorder::Target TapeRecorder::target(const TransportState::Snapshot& snap,
                                          const TapeSlots& slots, const ReadMapping& mapping,
                                          const HeadPlace& place) {
    const int64_t track = snap.activeTrack;
    const int64_t side = snap.trackSide.load(track);
    const RefWindow window =
        track < snap.trackCount ? ReadMapping::trackWindow(snap, track, side) : RefWindow{};
    Target target{slots.renderTape(ReadMapping::cellSlot(snap, track, side, place)),
                  mapping.windowPosition(place, window)};
    // At double speed the head passes two tape frames per input frame.
    const int64_t next = place.head + step(snap.tapeDir);
    // No wrap at the tape's ends: with length 10, a forward head at 9 gives next = 10, so second
    // stays −1.
    if (snap.tapeSpeed == TapeSpeed::doubled && next >= 0 && next < snap.tapeLength)
        target.second = mapping.windowPosition(mapping.place(next), window);
    return target;
}

void TapeRecorder::record(TransportState::Snapshot& snap, const Target& at, StereoFrame rec) {
    if (at.tape) {
        const float gain = snap.cleanStack ? 0.5f : 1.0f;
        // The first of two frames is the midpoint: inputs 0.2 then 0.6 write 0.4, then 0.6 at the
        // second.
        const StereoFrame first =
            snap.tapeSpeed == TapeSpeed::doubled && snap.linearInterp
                ? StereoFrame{(rec.left + prevIn_.left) * 0.5f, (rec.right + prevIn_.right) * 0.5f}
                : rec;
        writeFrame(*at.tape, at.first, scaled(first, gain), snap.overwriteMode);
        if (at.second >= 0) writeFrame(*at.tape, at.second, scaled(rec, gain), snap.overwriteMode);
    }
    // Kept even without a tape, so the next midpoint still starts from the input just before it.
    prevIn_ = rec;
    snap.wasCleared = false;
}

void TapeRecorder::record(TransportState::Snapshot& snap, const TapeSlots& slots,
                          const ReadMapping& mapping, const HeadPlace& place, StereoFrame rec) {
    record(snap, target(snap, slots, mapping, place), rec);
}

} // namespace kr
