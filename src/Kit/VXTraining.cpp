/*
 * Hashes steps and tracks from the same fields their equality compares, so equal values feed the
 * hasher identically.
 */
#include "Kit/VXTraining.h"

#include "Platform/Text/Hasher.h"

namespace {

kr::Hasher& combineStep(kr::Hasher& hasher, const kr::VXTraining::Step& step) {
    return hasher.combine(step.id).combine(step.title).combine(step.line);
}

} // namespace

size_t
std::hash<kr::VXTraining::Step>::operator()(const kr::VXTraining::Step& step) const noexcept {
    kr::Hasher hasher;
    return combineStep(hasher, step).value();
}

size_t
std::hash<kr::VXTraining::Track>::operator()(const kr::VXTraining::Track& track) const noexcept {
    kr::Hasher hasher;
    hasher.combine(track.id).combine(track.title).combine(track.steps.size());
    // Steps go into the track's own hasher rather than being hashed one by one and then merged.
    for (const auto& step : track.steps)
        combineStep(hasher, step);
    return hasher.value();
}
