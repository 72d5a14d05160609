/*
 * Owns one bus handle from construction to destruction and copies the slot names out of it on
 * request.
 */
#include "Audio/HalcyxBusReader.h"

#include "Platform/Text/Utf8.h"

#include <array>

namespace kr {

HalcyxBusReader::HalcyxBusReader() : host_(halcyx_bus_host_open()) {
}

HalcyxBusReader::HalcyxBusReader(const char* objectName)
    : host_(halcyx_bus_host_open_named(objectName)) {
}

HalcyxBusReader::~HalcyxBusReader() {
    halcyx_bus_host_close(host_);
}

std::vector<std::string> HalcyxBusReader::activeSlotNames() const {
    if (!host_) return {};
    // The array's size is also the limit handed to the call, so the two must stay equal.
    std::array<HalcyxBusSlotInfo, HALCYX_BUS_SLOT_COUNT> slots{};
    const int32_t count = halcyx_bus_host_get_slots(host_, slots.data(), HALCYX_BUS_SLOT_COUNT);
    std::vector<std::string> names;
    names.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        names.push_back(repairUtf8(slots[i].name));
    return names;
}

} // namespace kr
