/*
 * Writes audio into a shared-memory bus from the sending side. The constructor maps the object,
 * and the slot methods then work directly on that memory through byte offsets from the bus header.
 * Each slot is a ring of stereo frames with a running count of frames written; the write methods
 * fill frames from that count on and only then publish the new count. Slot indexes are not
 * checked.
 */
#include "support/BusWriter.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr::test {

SharedMemoryName::SharedMemoryName() {
    static std::atomic<int> serial{0};
    name_ = "/korvalin-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    // Clears a leftover from an earlier process that had the same ID.
    shm_unlink(name_.c_str());
}

SharedMemoryName::~SharedMemoryName() {
    shm_unlink(name_.c_str());
}

BusWriter::BusWriter(const char* objectName) {
    // Opens an existing object or creates one, so writer and host may start in either order.
    const int fd = shm_open(objectName, O_RDWR | O_CREAT, 0600);
    if (fd < 0) throw std::runtime_error("BusWriter: shm_open failed");
    struct stat info {};
    // Grows a new or short object, whose added bytes read as zero, and never shrinks a larger one.
    if (fstat(fd, &info) != 0 || info.st_size < HALCYX_BUS_BYTES) {
        if (ftruncate(fd, HALCYX_BUS_BYTES) != 0) {
            close(fd);
            throw std::runtime_error("BusWriter: ftruncate failed");
        }
    }
    void* mapping = mmap(nullptr, HALCYX_BUS_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (mapping == MAP_FAILED) throw std::runtime_error("BusWriter: mmap failed");
    block_ = static_cast<std::byte*>(mapping);
}

BusWriter::~BusWriter() {
    munmap(block_, HALCYX_BUS_BYTES);
}

uint32_t BusWriter::headerWord(int index) const {
    uint32_t word;
    std::memcpy(&word, block_ + index * sizeof word, sizeof word);
    return word;
}

std::byte* BusWriter::slot(int index) const {
    return block_ + HALCYX_BUS_HEADER_BYTES + static_cast<size_t>(index) * HALCYX_BUS_SLOT_BYTES;
}

float* BusWriter::frame(int slotIndex, uint64_t number) const {
    auto* frames = reinterpret_cast<float*>(slot(slotIndex) + HALCYX_BUS_SLOT_FRAMES_OFFSET);
    // The count never wraps with the ring: the remainder picks the place, and two floats make a
    // frame.
    return frames + 2 * (number % HALCYX_BUS_SLOT_FRAMES);
}

void BusWriter::setActive(int index, bool active) {
    const int32_t value = active ? 1 : 0;
    std::memcpy(slot(index) + HALCYX_BUS_SLOT_ACTIVE_OFFSET, &value, sizeof value);
}

void BusWriter::setName(int index, std::string_view name) {
    std::byte* field = slot(index) + HALCYX_BUS_SLOT_NAME_OFFSET;
    // Clearing first removes the tail of a longer earlier name.
    std::memset(field, 0, HALCYX_BUS_NAME_BYTES);
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), HALCYX_BUS_NAME_BYTES));
}

// With a count of 10, three frames get the left values 11, 12 and 13, and the count becomes 13.
// More frames than the ring holds overwrite the oldest.
void BusWriter::writeRamp(int index, uint64_t frames) {
    const uint64_t first = count(index);
    for (uint64_t n = first; n < first + frames; ++n) {
        frame(index, n)[0] = leftOf(n);
        frame(index, n)[1] = -leftOf(n);
    }
    setCount(index, first + frames);
}

void BusWriter::write(int index, uint64_t frames, float left, float right) {
    const uint64_t first = count(index);
    for (uint64_t n = first; n < first + frames; ++n) {
        frame(index, n)[0] = left;
        frame(index, n)[1] = right;
    }
    setCount(index, first + frames);
}

static std::atomic_ref<uint64_t> writeCount(std::byte* slot) {
    return std::atomic_ref<uint64_t>(
        *reinterpret_cast<uint64_t*>(slot + HALCYX_BUS_SLOT_WRITE_COUNT_OFFSET));
}

void BusWriter::setCount(int index, uint64_t value) {
    // Release order makes the frames written before visible to a reader that loads this count with
    // acquire order.
    writeCount(slot(index)).store(value, std::memory_order_release);
}

uint64_t BusWriter::count(int index) const {
    return writeCount(slot(index)).load(std::memory_order_acquire);
}

} // namespace kr::test
