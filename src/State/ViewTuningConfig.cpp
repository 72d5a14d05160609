/*
 * Stores the view tuning values as JSON and reads them back, with one key table serving both
 * directions.
 */
#include "State/ViewTuningConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using Tuning = ViewTuningConfig;

// A new setting needs a row here to be written and read; keepDefault lets files without its key
// still load.
const auto kTuningFields =
    std::make_tuple(Field{"kerfinBlockX", &Tuning::kerfinBlockX, WhenAbsent::keepDefault},
                    Field{"kerfinBlockY", &Tuning::kerfinBlockY, WhenAbsent::keepDefault},
                    Field{"kerfinMeterWidth", &Tuning::kerfinMeterWidth, WhenAbsent::keepDefault},
                    Field{"mixerGrid", &Tuning::mixerGrid, WhenAbsent::keepDefault},
                    Field{"halfWaveform", &Tuning::halfWaveform, WhenAbsent::keepDefault},
                    Field{"waveformFloorDb", &Tuning::waveformFloorDb, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const ViewTuningConfig& config) {
    j = jsonfields::writeFields(config, kTuningFields);
}

// Replaces the whole object: a key absent from `j` gives the struct's default, not the value
// `config` held before.
void from_json(const nlohmann::json& j, ViewTuningConfig& config) {
    config = jsonfields::readFields<ViewTuningConfig>(j, kTuningFields);
}

} // namespace kr
