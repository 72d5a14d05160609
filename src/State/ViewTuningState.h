#pragma once

#include "Platform/Queues/Observable.h"
#include "State/ViewTuningConfig.h"

#include <cstdint>

namespace kr {

// How several views draw (block sizes, meter width, mixer grid, waveform mode
// and floor). One instance for the life of the app; the views read it and
// redraw on change. Setters do not clamp: apply() and snapshot() do. Main thread only.
class ViewTuningState {
public:
    enum class Preset { tight, classic, chunky };

    Observable<int64_t> kerfinBlockX{4};
    Observable<int64_t> kerfinBlockY{4};
    Observable<int64_t> kerfinMeterWidth{4};
    Observable<int64_t> mixerGrid{128};
    Observable<bool> halfWaveform{false};
    Observable<double> waveformFloorDb{-35.0};

    // A floor limited to -96...0 dB; NaN gives 0.
    static double limitedFloorDb(double db);

    // Writes the preset's values; the waveform floor is left as it is.
    void applyPreset(Preset preset);
    // Copies a stored record in, clamped; equal values are not written.
    void apply(const ViewTuningConfig& config);
    // The current values, clamped, for storage.
    ViewTuningConfig snapshot() const;
};

} // namespace kr
