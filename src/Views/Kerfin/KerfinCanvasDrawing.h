#pragma once

#include <QSizeF>
#include <cstdint>
#include <utility>

class QPainter;

namespace kr {

class KerfinState;
class ViewTuningState;

// The overview of the whole loaded sample: section grid, waveform, the
// selected section's edges and the play head. It draws while a take records.
void drawTimeline(QPainter& painter, QSizeF size, const KerfinState& state,
                  const ViewTuningState& tuning);

// The selected section with a tenth of its length on each side, its gain
// applied inside it. Background and baseline only while recording or empty.
void drawMain(QPainter& painter, QSizeF size, const KerfinState& state,
              const ViewTuningState& tuning);

// The frames [start, end) the zoomed view covers; (0, 0) when nothing is loaded.
std::pair<int64_t, int64_t> zoomRange(const KerfinState& state);

} // namespace kr
