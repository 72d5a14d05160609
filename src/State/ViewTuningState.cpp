/*
 * Moves view-tuning values between the observable fields the views read and the plain record kept
 * in storage. Both directions go through the same clamping helper, so an out-of-range value is cut
 * on loading and again on saving. Presets write the fields directly.
 */
#include "State/ViewTuningState.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// With limits 1 and 32, a value of 40 gives 32 and 0 gives 1.
int64_t limit(int64_t value, int64_t lowest, int64_t highest) {
    return std::max(std::min(value, highest), lowest);
}

// The braces fill the record by position, so this order must follow its field order.
ViewTuningConfig clamped(const ViewTuningConfig& c) {
    return {limit(c.kerfinBlockX, 1, 32),
            limit(c.kerfinBlockY, 1, 32),
            limit(c.kerfinMeterWidth, 1, 24),
            limit(c.mixerGrid, 16, 512),
            c.halfWaveform,
            ViewTuningState::limitedFloorDb(c.waveformFloorDb)};
}

} // namespace

double ViewTuningState::limitedFloorDb(double db) {
    // fmin/fmax follow the IEEE minNum/maxNum rule: NaN becomes 0.0.
    return std::fmax(std::fmin(db, 0.0), -96.0);
}

void ViewTuningState::applyPreset(Preset preset) {
    // The choices are 2/192, 4/128 and 8/64, all inside the limits in clamped(), so snapshot()
    // returns them unchanged.
    const int64_t block = preset == Preset::tight ? 2 : preset == Preset::classic ? 4 : 8;
    const int64_t grid = preset == Preset::tight ? 192 : preset == Preset::classic ? 128 : 64;
    kerfinBlockX = block;
    kerfinBlockY = block;
    kerfinMeterWidth = block;
    mixerGrid = grid;
    halfWaveform = false;
}

void ViewTuningState::apply(const ViewTuningConfig& config) {
    const ViewTuningConfig c = clamped(config);
    kerfinBlockX = c.kerfinBlockX;
    kerfinBlockY = c.kerfinBlockY;
    kerfinMeterWidth = c.kerfinMeterWidth;
    mixerGrid = c.mixerGrid;
    halfWaveform = c.halfWaveform;
    waveformFloorDb = c.waveformFloorDb;
}

ViewTuningConfig ViewTuningState::snapshot() const {
    return clamped(
        {kerfinBlockX, kerfinBlockY, kerfinMeterWidth, mixerGrid, halfWaveform, waveformFloorDb});
}

} // namespace kr
