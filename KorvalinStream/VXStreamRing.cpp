/*
 * Moves audio blocks through a sample ring guided by a second ring of stamps. push() and
 * writeInterleaved() both go through publish(), which copies samples, advances the write index and
 * only then exposes the stamp; stage() and commit() reach it by way of a scratch block. The
 * consumer walks the stamps in drain(), returning sample space through consumed(). Indices keep
 * growing and are masked only on access.
 */
#include "KorvalinStream/VXStreamRing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kr {

namespace {

int64_t powerOfTwoAtLeast(int64_t n) {
    return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(n, 1))));
}

int64_t framesFor(double seconds, double rate) {
    const double frames = seconds * std::max(rate, 8000.0);
    // A nonsense duration gives the floor of 1024 frames rather than undefined behaviour.
    if (!(frames >= 0) || frames > 1e15) return 0;
    return static_cast<int64_t>(frames);
}

} // namespace

// One second at 48000 with blocks of 4096 takes the largest of 16384, 48000 and 1024, rounded up
// to 65536 frames, with 1024 stamps. Powers of two let the masks stand in for a modulo.
VXStreamRing::VXStreamRing(double seconds, double rate, int64_t maxBlockFrames)
    : capacity_(powerOfTwoAtLeast(
          std::max({4 * maxBlockFrames, framesFor(seconds, rate), int64_t{1024}}))),
      stampCapacity_(powerOfTwoAtLeast(std::max<int64_t>(capacity_ / 64, 64))),
      maxBlockFrames_(std::max<int64_t>(maxBlockFrames, 1)), mask_(capacity_ - 1),
      stampMask_(stampCapacity_ - 1), samples_(2 * capacity_), stamps_(stampCapacity_),
      scratch_(2 * maxBlockFrames_) {
    setAccepting(true);
}

template <class Copy>
void VXStreamRing::publish(int64_t frames, uint64_t hostTime, double rate, const Copy& copy) {
    if (frames < 1 || !accepting()) return;
    const int64_t blockSeq = cells_.loadRelaxed(blockCounterCell);
    // The number is used up even if the block is lost below, so the consumer sees a jump in
    // blockSeq.
    cells_.storeRelaxed(blockCounterCell, blockSeq + 1);

    const int64_t head = cells_.loadRelaxed(stampHeadCell);
    if (head - cells_.load(stampTailCell) >= stampCapacity_) {
        cells_.add(lostBlocksCell, 1);
        cells_.add(droppedFramesCell, frames);
        return;
    }
    const int64_t writeIndex = cells_.loadRelaxed(writeCell);
    const int64_t freeFrames = capacity_ - (writeIndex - cells_.load(readCell));
    const bool fits = freeFrames >= frames;
    // A block goes in whole or not at all; when it does not fit, writeCell stays put and the stamp
    // only records the hole.
    if (fits) {
        copy(writeIndex);
        cells_.store(writeCell, writeIndex + frames);
    } else {
        cells_.add(droppedFramesCell, frames);
    }
    stamps_[head & stampMask_] = Stamp{
        .blockSeq = blockSeq,
        .ringIndex = writeIndex,
        .frames =
            static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max())),
        .dropped = !fits,
        .hostTime = hostTime,
        .rate = rate,
    };
    cells_.store(stampHeadCell, head + 1);
}

void VXStreamRing::push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
                        double rate) {
    if (!right) right = left;
    publish(frames, hostTime, rate, [&](int64_t writeIndex) {
        for (int64_t i = 0; i < frames; ++i) {
            float* slot = &samples_[2 * ((writeIndex + i) & mask_)];
            slot[0] = left[i];
            slot[1] = right[i];
        }
    });
}

void VXStreamRing::writeInterleaved(const float* source, int64_t frames, uint64_t hostTime,
                                    double rate) {
    publish(frames, hostTime, rate, [&](int64_t writeIndex) {
        const int64_t start = writeIndex & mask_;
        // With capacity 1024, start 1000 and 100 frames, 24 go to the end and 76 to the front.
        const int64_t first = std::min(capacity_ - start, frames);
        std::memcpy(&samples_[2 * start], source, sizeof(float) * 2 * first);
        std::memcpy(samples_.data(), source + 2 * first, sizeof(float) * 2 * (frames - first));
    });
}

void VXStreamRing::stage(int64_t index, float left, float right) {
    if (index < 0 || index >= maxBlockFrames_) return;
    scratch_[2 * index] = left;
    scratch_[2 * index + 1] = right;
}

void VXStreamRing::commit(int64_t frames, uint64_t hostTime, double rate) {
    // Frames below the count must have been staged, because scratch_ keeps values from earlier
    // blocks.
    writeInterleaved(scratch_.data(), std::min(frames, maxBlockFrames_), hostTime, rate);
}

// Not called for dropped stamps, which hold no sample space.
void VXStreamRing::consumed(const Stamp& stamp) {
    cells_.store(readCell, stamp.ringIndex + stamp.frames);
}

void VXStreamRing::discardAll() {
    drain(std::numeric_limits<int64_t>::max(),
          [](const Stamp&, const float*, int64_t, const float*, int64_t) {});
}

} // namespace kr
