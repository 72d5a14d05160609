#pragma once

#include "HalcyxBusC/halcyx_bus_host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kr::test {

// A shared-memory object name of its own for one test; the object is unlinked
// when the name goes.
class SharedMemoryName {
public:
    SharedMemoryName();
    ~SharedMemoryName();
    SharedMemoryName(const SharedMemoryName&) = delete;
    SharedMemoryName& operator=(const SharedMemoryName&) = delete;

    const char* c_str() const { return name_.c_str(); }

private:
    std::string name_;
};

// Plays a sibling program that sends audio over the bus: maps the object and
// fills slots the way a writer does (frames first, then the count with release
// order). It never initialises the header; that is the host's job.
class BusWriter {
public:
    explicit BusWriter(const char* objectName);
    ~BusWriter();
    BusWriter(const BusWriter&) = delete;
    BusWriter& operator=(const BusWriter&) = delete;

    std::byte* bytes() const { return block_; }
    uint32_t headerWord(int index) const;

    void setActive(int slot, bool active);
    // Copies at most 32 bytes; adds no terminator.
    void setName(int slot, std::string_view name);
    // Appends `frames` frames numbered from the slot's count on; frame n holds
    // leftOf(n) and -leftOf(n).
    void writeRamp(int slot, uint64_t frames);
    // Appends `frames` frames of one value.
    void write(int slot, uint64_t frames, float left, float right);
    void setCount(int slot, uint64_t count);
    uint64_t count(int slot) const;

    static float leftOf(uint64_t frame) { return static_cast<float>(frame + 1); }

private:
    std::byte* slot(int index) const;
    float* frame(int slot, uint64_t number) const;

    std::byte* block_ = nullptr;
};

} // namespace kr::test
