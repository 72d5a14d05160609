#include "Audio/TapeRecorder.h"

#include <algorithm>

namespace kr {
namespace {

StereoFrame scaled(StereoFrame frame, float gain) {
    return {gain * frame.left, gain * frame.right};
}

void writeFrame(TapeBuffer& tape, int64_t pos, StereoFrame value, bool overwrite) {
    const int64_t index = 2 * pos;
    tape.setSample(index, overwrite ? value.left : tape.sample(index) + value.left);
    tape.setSample(index + 1, overwrite ? value.right : tape.sample(index + 1) + value.right);
    tape.setWriteEnd(std::max(tape.writeEnd(), pos + 1));
}

} // namespace

void TapeRecorder::record(TransportState::Snapshot& snap, const TapeSlots& slots,
                          const ReadMapping& mapping, const HeadPlace& place, StereoFrame rec) {
    const int64_t track = snap.activeTrack;
    const int64_t side = snap.trackSide.load(track);
    const RefWindow window =
        track < snap.trackCount ? ReadMapping::trackWindow(snap, track, side) : RefWindow{};
    const float gain = snap.cleanStack ? 0.5f : 1.0f;
    const bool doubleSpeed = snap.tapeSpeed == TapeSpeed::doubled;

    if (TapeBuffer* tape = slots.renderTape(ReadMapping::cellSlot(snap, track, side, place))) {
        const StereoFrame first =
            doubleSpeed && snap.linearInterp
                ? StereoFrame{(rec.left + prevIn_.left) * 0.5f, (rec.right + prevIn_.right) * 0.5f}
                : rec;
        writeFrame(*tape, mapping.windowPosition(place, window), scaled(first, gain),
                   snap.overwriteMode);
        // At double speed the head passes two tape frames per input frame.
        const int64_t next = place.head + step(snap.tapeDir);
        if (doubleSpeed && next >= 0 && next < snap.tapeLength) {
            writeFrame(*tape, mapping.windowPosition(mapping.place(next), window),
                       scaled(rec, gain), snap.overwriteMode);
        }
    }
    prevIn_ = rec;
    snap.wasCleared = false;
}

} // namespace kr
