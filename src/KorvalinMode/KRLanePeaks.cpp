/*
 * Keeps one lane's column peaks in step with its tapes while reading as few columns as it can.
 * Each update drains the written ranges of both tapes, then takes one of two paths: a full read
 * when the source or the view differs from what was kept, or a pass that re-reads just the columns
 * touched by fresh frames. Either path raises the revision when it reads something, so a caller
 * can compare counts instead of arrays.
 */
#include "KorvalinMode/KRLanePeaks.h"

namespace kr {

namespace {

bool same(const std::weak_ptr<const TapeBuffer>& kept,
          const std::shared_ptr<const TapeBuffer>& now) {
    // A tape that is gone is not the one shown now, whatever its address was.
    return kept.lock() == now;
}

TapeBuffer::FrameRange taken(const std::shared_ptr<const TapeBuffer>& tape) {
    return tape ? tape->takeWritten() : TapeBuffer::FrameRange{};
}

} // namespace

const KRWave::Peaks& KRLanePeaks::update(const KRLaneSource& source, const KRView& view,
                                         int64_t columns, double floor) {
    // Taken every frame, so that the next frame sees only what is new.
    const TapeBuffer::FrameRange written = taken(source.tape);
    const TapeBuffer::FrameRange writtenB = taken(source.tapeB);
    const Reading reading{.view = view,
                          .columns = columns,
                          .floor = floor,
                          .trackIndex = source.trackIndex,
                          .trackSide = source.trackSide,
                          .refOn = source.refOn,
                          .refStart = source.refStart,
                          .refLen = source.refLen};
    // The ranges were taken before any sample is read, so a frame written during the read is
    // reported again next time rather than lost. A full read covers them, so they can be dropped
    // here.
    if (!readsTheSame(source, reading)) {
        readAll(source, reading);
        return peaks_;
    }
    if ((written.empty() && writtenB.empty()) || view.length < 1) return peaks_;
    const KRWave::ColumnReader reader(source, view, columns);
    bool changed = false;
    for (size_t c = 0; c < peaks_.pos.size(); ++c) {
        // A column may draw on either side's tape, so a hit in one range is enough.
        if (!reader.reads(c, source.tape.get(), written) &&
            !reader.reads(c, source.tapeB.get(), writtenB))
            continue;
        reader.read(peaks_, c, floor);
        changed = true;
    }
    if (changed) ++revision_;
    return peaks_;
}

bool KRLanePeaks::readsTheSame(const KRLaneSource& source, const Reading& reading) const {
    return reading_ == reading && same(tape_, source.tape) && same(tapeB_, source.tapeB) &&
           cells_ == cellsOf(source);
}

std::optional<KRLanePeaks::Cells> KRLanePeaks::cellsOf(const KRLaneSource& source) {
    if (!source.cellRefSource) return std::nullopt;
    Cells cells;
    for (size_t k = 0; k < cells.size(); ++k)
        cells[k] = source.cellRefSource->load(source.trackIndex, static_cast<int64_t>(k));
    return cells;
}

void KRLanePeaks::readAll(const KRLaneSource& source, const Reading& reading) {
    const auto n = static_cast<size_t>(reading.columns);
    // assign keeps the arrays' storage when the count does not grow.
    peaks_.pos.assign(n, 0.0);
    peaks_.neg.assign(n, 0.0);
    // With no columns, or a view shorter than one frame, the zeros from assign stand as the
    // result.
    if (n > 0 && reading.view.length >= 1) {
        const KRWave::ColumnReader reader(source, reading.view, reading.columns);
        for (size_t c = 0; c < n; ++c)
            reader.read(peaks_, c, reading.floor);
    }
    reading_ = reading;
    tape_ = source.tape;
    tapeB_ = source.tapeB;
    cells_ = cellsOf(source);
    ++revision_;
}

} // namespace kr
