#pragma once

#include "KorvalinStream/VXAtomicCells.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kr {

// Carries the final stereo output from the render thread to the sender's queue
// without locks: one producer, one consumer. Every block leaves a stamp saying
// where its frames lie, or that it did not fit, so the consumer always knows
// where the audio has a hole. The producer never waits, locks or allocates.
class VXStreamRing {
public:
    struct Stamp {
        int64_t blockSeq = 0;
        int64_t ringIndex = 0;
        int32_t frames = 0;
        bool dropped = false;
        uint64_t hostTime = 0;
        double rate = 0;
        bool operator==(const Stamp&) const = default;
    };

    VXStreamRing(double seconds, double rate, int64_t maxBlockFrames);
    VXStreamRing(const VXStreamRing&) = delete;
    VXStreamRing& operator=(const VXStreamRing&) = delete;

    int64_t capacity() const { return capacity_; }
    int64_t stampCapacity() const { return stampCapacity_; }
    int64_t maxBlockFrames() const { return maxBlockFrames_; }

    // Producer. Without a right channel the left one is written to both sides.
    void push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
              double rate);
    void writeInterleaved(const float* source, int64_t frames, uint64_t hostTime, double rate);
    // Builds a block frame by frame in the staging area, then publishes it.
    void stage(int64_t index, float left, float right);
    void commit(int64_t frames, uint64_t hostTime, double rate);

    // Consumer. Hands at most maxBlocks pending blocks, oldest first, to
    // body(stamp, first, firstFrames, second, secondFrames), with interleaved
    // stereo pieces (second is null unless the block wraps; both are null for
    // a dropped stamp), and returns how many it consumed.
    template <class Body> int64_t drain(int64_t maxBlocks, Body&& body);
    void discardAll();

    bool accepting() const { return cells_.load(acceptingCell) != 0; }
    void setAccepting(bool accepting) { cells_.store(acceptingCell, accepting ? 1 : 0); }
    int64_t droppedFrames() const { return cells_.loadRelaxed(droppedFramesCell); }
    int64_t lostBlocks() const { return cells_.loadRelaxed(lostBlocksCell); }
    int64_t pendingFrames() const { return cells_.load(writeCell) - cells_.load(readCell); }

private:
    enum : int64_t {
        writeCell,
        readCell,
        stampHeadCell,
        stampTailCell,
        droppedFramesCell,
        lostBlocksCell,
        acceptingCell,
        blockCounterCell,
        cellCount
    };

    // Runs the stamp protocol around copy(writeIndex), which fills the frames.
    template <class Copy>
    void publish(int64_t frames, uint64_t hostTime, double rate, const Copy& copy);
    void consumed(const Stamp& stamp);

    int64_t capacity_;
    int64_t stampCapacity_;
    int64_t maxBlockFrames_;
    int64_t mask_;
    int64_t stampMask_;
    std::vector<float> samples_;
    std::vector<Stamp> stamps_;
    std::vector<float> scratch_;
    VXAtomicCells cells_{cellCount};
};

template <class Body> int64_t VXStreamRing::drain(int64_t maxBlocks, Body&& body) {
    const int64_t head = cells_.load(stampHeadCell);
    int64_t tail = cells_.loadRelaxed(stampTailCell);
    int64_t count = 0;
    for (; tail < head && count < maxBlocks; ++tail, ++count) {
        const Stamp stamp = stamps_[tail & stampMask_];
        if (stamp.dropped) {
            body(stamp, static_cast<const float*>(nullptr), int64_t{0},
                 static_cast<const float*>(nullptr), int64_t{0});
        } else {
            const int64_t start = stamp.ringIndex & mask_;
            const int64_t first = std::min<int64_t>(capacity_ - start, stamp.frames);
            const float* base = samples_.data();
            body(stamp, base + 2 * start, first, first < stamp.frames ? base : nullptr,
                 stamp.frames - first);
            consumed(stamp);
        }
        cells_.store(stampTailCell, tail + 1);
    }
    return count;
}

} // namespace kr
