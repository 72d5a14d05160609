#pragma once

#include "HalcyxBusC/halcyx_bus_host.h"

#include <string>
#include <vector>

namespace kr {

// The engine's end of the shared-memory bus. The render mixes the bus through
// host(); the user interface lists the names of the active slots.
class HalcyxBusReader {
public:
    // Attaches to the bus every sibling program uses.
    HalcyxBusReader();
    // Attaches to another shared-memory object (tests use their own).
    explicit HalcyxBusReader(const char* objectName);
    ~HalcyxBusReader();
    HalcyxBusReader(const HalcyxBusReader&) = delete;
    HalcyxBusReader& operator=(const HalcyxBusReader&) = delete;

    // Null when the bus could not be opened; the engine then runs without it.
    halcyx_bus_host* host() const { return host_; }

    // The names of the active slots in slot order, at most eight, as valid UTF-8.
    std::vector<std::string> activeSlotNames() const;

private:
    halcyx_bus_host* host_;
};

} // namespace kr
