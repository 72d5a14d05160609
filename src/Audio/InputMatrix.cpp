/*
 * Keeps the left gains, right gains and meters in one atomic block of 192 floats, created and
 * destroyed with the matrix.
 */
#include "Audio/InputMatrix.h"

#include <cstdio>
#include <cstdlib>

namespace kr {

namespace {

kr_atomic_floats* allocateTargets() {
    kr_atomic_floats* targets = kr_atomic_floats_create(InputMatrix::kCount);
    if (!targets) {
        std::fputs("Cannot allocate input matrix\n", stderr);
        std::abort();
    }
    return targets;
}

// A shorter span also silences channels set earlier: after four gains, a call with two puts
// indices 2 and 3 back to 0.
float entry(std::span<const float> gains, int32_t channel) {
    return static_cast<size_t>(channel) < gains.size() ? gains[static_cast<size_t>(channel)] : 0.0f;
}

} // namespace

InputMatrix::InputMatrix() : targets_(allocateTargets()) {
    kr_atomic_float_store(targets_, kLeftTargets + 0, 1.0f);
    kr_atomic_float_store(targets_, kRightTargets + 1, 1.0f);
    // The applied gains start equal to the targets, so the first buffer has no glide up from
    // silence.
    curL[0] = 1.0f;
    curR[1] = 1.0f;
}

InputMatrix::~InputMatrix() {
    kr_atomic_floats_destroy(targets_);
}

void InputMatrix::setTargets(std::span<const float> left, std::span<const float> right) {
    for (int32_t c = 0; c < kChannels; ++c) {
        kr_atomic_float_store(targets_, kLeftTargets + c, entry(left, c));
        kr_atomic_float_store(targets_, kRightTargets + c, entry(right, c));
    }
}

} // namespace kr
