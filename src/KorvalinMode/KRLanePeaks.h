#pragma once

#include "Audio/TransportState.h"
#include "KorvalinMode/KRLaneSource.h"
#include "KorvalinMode/KRView.h"
#include "KorvalinMode/KRWave.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kr {

// One lane's column peaks kept from frame to frame. They are read whole again
// when the view, the column count, the floor, the tapes, the reference window
// or the loop cells' sources changed; otherwise only the columns that read
// frames written since the last frame (a recording head, a merge, an import)
// are read again. The lane's tapes are read by no other picture of them
// (TapeBuffer::takeWritten). Main thread only.
class KRLanePeaks {
public:
    // Equal to KRWave::peaks of the same arguments; valid until the next call.
    const KRWave::Peaks& update(const KRLaneSource& source, const KRView& view, int64_t columns,
                                double floor);
    // Counts the changes of the peaks: equal counts, equal peaks.
    int64_t revision() const { return revision_; }

private:
    // What the kept peaks were read with, beyond the tapes and the cells.
    struct Reading {
        KRView view;
        int64_t columns = 0;
        double floor = 0;
        int64_t trackIndex = 0;
        int64_t trackSide = 0;
        bool refOn = false;
        int64_t refStart = 0;
        int64_t refLen = 0;
        bool operator==(const Reading&) const = default;
    };
    using Cells = std::array<int64_t, TransportState::kCellsPerTrack>;

    bool readsTheSame(const KRLaneSource& source, const Reading& reading) const;
    static std::optional<Cells> cellsOf(const KRLaneSource& source);
    void readAll(const KRLaneSource& source, const Reading& reading);

    KRWave::Peaks peaks_;
    std::optional<Reading> reading_;
    std::weak_ptr<const TapeBuffer> tape_;
    std::weak_ptr<const TapeBuffer> tapeB_;
    std::optional<Cells> cells_;
    int64_t revision_ = 0;
};

} // namespace kr
