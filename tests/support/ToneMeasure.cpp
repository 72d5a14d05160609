/*
 * Measures a tone in one pass over its samples; an empty span gives zeros.
 */
#include "support/ToneMeasure.h"

#include <cmath>

namespace kr::test {

ToneMeasure measureTone(std::span<const float> samples) {
    ToneMeasure measure;
    if (samples.empty()) return measure;
    double sumSquares = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Zero counts as risen, so -1, 0, 1 is one crossing, and a tone that starts at 0 does not
        // count its start.
        if (i > 0 && samples[i - 1] < 0 && samples[i] >= 0) ++measure.risingCrossings;
        sumSquares += double(samples[i]) * samples[i];
    }
    measure.rms = std::sqrt(sumSquares / double(samples.size()));
    return measure;
}

} // namespace kr::test
