#include "State/ViewTuningConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using C = ViewTuningConfig;

const auto kFields =
    std::make_tuple(Field{"kerfinBlockX", &C::kerfinBlockX, WhenAbsent::keepDefault},
                    Field{"kerfinBlockY", &C::kerfinBlockY, WhenAbsent::keepDefault},
                    Field{"kerfinMeterWidth", &C::kerfinMeterWidth, WhenAbsent::keepDefault},
                    Field{"mixerGrid", &C::mixerGrid, WhenAbsent::keepDefault},
                    Field{"halfWaveform", &C::halfWaveform, WhenAbsent::keepDefault},
                    Field{"waveformFloorDb", &C::waveformFloorDb, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const ViewTuningConfig& config) {
    j = jsonfields::writeFields(config, kFields);
}

void from_json(const nlohmann::json& j, ViewTuningConfig& config) {
    config = jsonfields::readFields<ViewTuningConfig>(j, kFields);
}

} // namespace kr
