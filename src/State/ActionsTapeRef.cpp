#include "State/Actions.h"
#include "State/TrackRows.h"

#include <algorithm>
#include <span>
#include <vector>

namespace kr {

namespace {

RefWindow windowAt(const TransportState& t, int64_t index) {
    return {t.trackRefOn.load(index), t.trackRefStart.load(index), t.trackRefLen.load(index)};
}

void setWindow(TransportState& t, int64_t index, int64_t start, int64_t length) {
    t.trackRefOn.store(index, true);
    t.trackRefStart.store(index, start);
    t.trackRefLen.store(index, length);
}

// A tape being rewritten frame by frame from what it held when the edit began,
// so that a source range may overlap the frames being written.
class TapeEdit {
public:
    // `scratch` holds at least the tape's samples.
    TapeEdit(TapeBuffer& tape, std::span<float> scratch)
        : tape_(tape), frames_(tape.length()),
          before_(scratch.first(static_cast<size_t>(tape.count()))) {
        tape.readSamples(0, before_);
    }

    // Frame `to` gets what frame `from` held before the edit; both are clamped
    // to the tape, and the written frame counts as recorded.
    void copyFrame(int64_t from, int64_t to) {
        if (frames_ < 1) return;
        from = clamp(from);
        to = clamp(to);
        tape_.setSample(2 * to, before_[static_cast<size_t>(2 * from)]);
        tape_.setSample(2 * to + 1, before_[static_cast<size_t>(2 * from + 1)]);
        if (tape_.writeEnd() < to + 1) tape_.setWriteEnd(to + 1);
    }

private:
    int64_t clamp(int64_t frame) const { return std::clamp<int64_t>(frame, 0, frames_ - 1); }

    TapeBuffer& tape_;
    int64_t frames_;
    std::span<float> before_;
};

} // namespace

// The scratch copy is allocated before the lock for a tape of the transport's
// length, and filled inside it.
template <class Edit> void Actions::editActiveTape(Edit&& edit) {
    if (tapesHeld()) return;
    std::vector<float> scratch;
    scratch.reserve(static_cast<size_t>(TapeBuffer::kChannels * transport_.tapeLength));
    command([&](TransportState& t) {
        const auto tape = tapeSlots_.tape(activeSlot(t));
        if (!tape || tape->count() > static_cast<int64_t>(scratch.capacity())) return;
        scratch.resize(static_cast<size_t>(tape->count()));
        TapeEdit tapeEdit(*tape, scratch);
        edit(t, tapeEdit);
    });
}

void Actions::popReference() {
    command([](TransportState& t) { t.trackRefOn.store(activeSlot(t), false); });
}

// Halves the window (or, without one, the region) to the half the head plays in.
void Actions::chew() {
    command([](TransportState& t) {
        const ReadMapping mapping = readMappingOf(t);
        const int64_t lo = mapping.regionStart();
        const int64_t r = activeSlot(t);
        const RefWindow window = windowAt(t, r);
        const int64_t length =
            std::max<int64_t>(window.on ? window.length : mapping.regionEnd() - lo, 1);
        const int64_t start = window.on ? window.start : lo;
        if (length < 2) return;
        const int64_t half = length / 2;
        const int64_t at = ((t.headPos - lo) % length + length) % length;
        const int64_t newStart = at < half ? start : start + half;
        setWindow(t, r, std::clamp<int64_t>(newStart, 0, t.tapeLength - 1), half);
    });
}

// The cell under the head, as it plays through the window, is written over the
// next cell (the first after the last), and the window grows to cover both.
void Actions::eat() {
    editActiveTape([](TransportState& t, TapeEdit& tape) {
        const ReadMapping mapping = readMappingOf(t);
        const int64_t lo = mapping.regionStart();
        const int64_t hi = mapping.regionEnd();
        const int64_t r = activeSlot(t);
        const RefWindow window = windowAt(t, r);
        const int64_t span = std::max<int64_t>(hi - lo, 1);
        const int64_t width = !window.on          ? span
                              : window.length < 1 ? 1
                                                  : std::min(span, window.length);
        const int64_t cells = std::max<int64_t>(span / width, 1);
        const int64_t cell = std::clamp<int64_t>((t.headPos - lo) / width, 0, cells - 1);
        const int64_t cellStart = lo + cell * width;
        const int64_t next = lo + ((cell + 1) % cells) * width;
        for (int64_t j = 0; j < width; ++j) {
            const int64_t heard = mapping.windowPosition(mapping.place(cellStart + j), window);
            tape.copyFrame(heard, next + j);
        }
        const int64_t wider = std::min(2 * width, span);
        if (cellStart + wider > hi)
            setWindow(t, r, lo, std::max<int64_t>(span, 1));
        else
            setWindow(t, r, std::clamp<int64_t>(cellStart, 0, t.tapeLength - 1),
                      std::max<int64_t>(wider, 1));
    });
}

// What the window plays over the region becomes the tape itself.
void Actions::flatten() {
    editActiveTape([](TransportState& t, TapeEdit& tape) {
        const int64_t r = activeSlot(t);
        const RefWindow window = windowAt(t, r);
        if (!window.on) return;
        const int64_t length = t.tapeLength;
        if (t.loopIn < t.loopOut ? length <= t.loopIn : length < 1) return;
        const ReadMapping mapping = readMappingOf(t);
        for (int64_t p = mapping.regionStart(); p < mapping.regionEnd(); ++p)
            tape.copyFrame(mapping.windowPosition(mapping.place(p), window), p);
        t.trackRefOn.store(r, false);
    });
}

// One more window length (or, without a window, the region) is copied raw
// after the region, and the loop extended over it. A region without a window
// gets one over the old region, so that the longer loop keeps replaying it.
void Actions::refExtend() {
    editActiveTape([](TransportState& t, TapeEdit& tape) {
        const ReadMapping mapping = readMappingOf(t);
        const int64_t lo = mapping.regionStart();
        const int64_t hi = mapping.regionEnd();
        if (lo >= hi) return;
        const int64_t r = activeSlot(t);
        const RefWindow window = windowAt(t, r);
        const bool fromWindow = window.on && window.length >= 1;
        const int64_t source = fromWindow ? window.start : lo;
        const int64_t length = fromWindow ? window.length : hi - lo;
        const int64_t room = t.tapeLength - hi;
        if (length < 1 || room < 1) return;
        const int64_t count = std::min(room, length);
        for (int64_t j = 0; j < count; ++j)
            tape.copyFrame(source + j, hi + j);
        t.loopOut = hi + count;
        t.loopActive = true;
        if (!window.on) setWindow(t, r, source, length);
    });
}

// Not clamped: positions are clamped when they are read.
void Actions::slipRef(int64_t steps) {
    command([steps](TransportState& t) {
        const int64_t r = activeSlot(t);
        if (!t.trackRefOn.load(r)) return;
        t.trackRefStart.store(r, t.trackRefStart.load(r) +
                                     steps * std::max<int64_t>(t.trackRefLen.load(r), 1));
    });
}

// By whole window lengths, or without a window by whole cells.
void Actions::slipCellRef(int64_t steps) {
    command([steps](TransportState& t) {
        if (!t.loopActive || t.loopIn >= t.loopOut || t.loopDivisions < 1) return;
        const int64_t r = activeSlot(t);
        const int64_t unit = t.trackRefOn.load(r)
                                 ? std::max<int64_t>(t.trackRefLen.load(r), 1)
                                 : std::max<int64_t>((t.loopOut - t.loopIn) / t.loopDivisions, 1);
        const int64_t cell = activeCell(t);
        t.cellRefOffset.store(t.activeTrack, cell,
                              t.cellRefOffset.load(t.activeTrack, cell) + steps * unit);
    });
}

} // namespace kr
