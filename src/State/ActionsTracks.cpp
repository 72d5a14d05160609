#include "State/Actions.h"
#include "State/TrackRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kr {

namespace {

// The input balance steps of panStepLeft and panStepRight, and the margin
// within which a balance counts as sitting on a step.
constexpr std::array<float, 7> kPanSteps = {-1.0f, -0.66f, -0.33f, 0.0f, 0.33f, 0.66f, 1.0f};
constexpr float kPanStepMargin = 0.01f;

// Below this peak a tape counts as silent and is not normalised.
constexpr float kSilentPeak = 0.0001f;

} // namespace

std::shared_ptr<TapeBuffer> Actions::newTape() const {
    // By frame count: length ÷ rate seconds can come back a frame short.
    return std::make_shared<TapeBuffer>(transport_.sampleRate,
                                        TapeBuffer::Frames{transport_.tapeLength});
}

void Actions::moveTrack(TransportState& t, int64_t from, int64_t to) {
    for (int64_t side = 0; side < t.sideCount; ++side) {
        const int64_t source = slotIndex(side, from);
        const int64_t target = slotIndex(side, to);
        tapeSlots_.install(target, tapeSlots_.tape(source));
        t.trackRefOn.store(target, t.trackRefOn.load(source));
        t.trackRefStart.store(target, t.trackRefStart.load(source));
        t.trackRefLen.store(target, t.trackRefLen.load(source));
    }
    t.trackSide.store(to, t.trackSide.load(from));
    t.trackMuted.store(to, t.trackMuted.load(from));
    copyCellRow(t.cellRefSource, from, to);
}

void Actions::insertTrack(TransportState& t, int64_t position, int64_t side,
                          const std::shared_ptr<TapeBuffer>& tape) {
    if (t.trackCount >= kTrackLimit) return;
    for (int64_t track = t.trackCount; track > position; --track)
        moveTrack(t, track - 1, track);
    for (int64_t k = 0; k < t.sideCount; ++k) {
        tapeSlots_.install(slotIndex(k, position), k == side ? tape : nullptr);
        silenceReference(t, slotIndex(k, position));
    }
    t.trackSide.store(position, side);
    t.trackMuted.store(position, false);
    resetCellSources(t, position);
    t.trackCount += 1;
    t.activeTrack = position;
}

// The tape is made before the lock; at the track limit it is dropped after it.
void Actions::insertEmptyTrack(int64_t offset) {
    const auto tape = newTape();
    command([&](TransportState& t) { insertTrack(t, t.activeTrack + offset, 0, tape); });
}

// The copy is made under the lock, from the material the source holds then.
// A copy of side B gets an empty side A too, as every other track has one.
void Actions::insertTrackCopy(int64_t offset) {
    command([&](TransportState& t) {
        const int64_t track = t.activeTrack;
        const int64_t side = t.trackSide.load(track);
        const auto source = tapeSlots_.tape(slotIndex(side, track));
        if (!source || t.trackCount >= kTrackLimit) return;
        auto copy = newTape();
        const int64_t frames = std::min(source->writeEnd(), copy->length());
        if (frames >= 1) {
            source->readSamples(0,
                                std::span(copy->writableBuffer(), static_cast<size_t>(2 * frames)));
            copy->setWriteEnd(frames);
        }
        const int64_t position = track + offset;
        insertTrack(t, position, side, copy);
        if (side != 0) tapeSlots_.install(slotIndex(0, position), newTape());
    });
}

void Actions::addTrack() {
    insertEmptyTrack(1);
}

void Actions::insertTrackAbove() {
    insertEmptyTrack(0);
}

void Actions::copyTrackDown() {
    insertTrackCopy(1);
}

void Actions::copyTrackUp() {
    insertTrackCopy(0);
}

void Actions::selectTrack(int64_t track) {
    command([track](TransportState& t) {
        if (track >= 0 && track < t.trackCount) t.activeTrack = track;
    });
}

void Actions::selectTrackUp() {
    command([](TransportState& t) {
        t.activeTrack = t.activeTrack >= 1 ? t.activeTrack - 1 : t.trackCount - 1;
    });
}

// Moving down past the last track wraps while a track is still free to record
// on, and otherwise adds a fresh one.
void Actions::selectTrackDown() {
    bool onLast = false;
    command([&](TransportState& t) {
        onLast = t.activeTrack >= t.trackCount - 1;
        if (!onLast) t.activeTrack += 1;
    });
    if (!onLast) return;
    bool someEmpty = false;
    {
        std::lock_guard lock(transport_);
        for (int64_t track = 0; track < transport_.trackCount && !someEmpty; ++track) {
            const auto tape = tapeSlots_.tape(currentSlot(transport_, track));
            someEmpty = tape && tape->writeEnd() == 0;
        }
    }
    if (someEmpty)
        command([](TransportState& t) { t.activeTrack = 0; });
    else
        addTrack();
}

void Actions::setTrackVol(int64_t track, float volume) {
    if (std::isnan(volume) || track < 0 || track >= kTrackLimit) return;
    command([=](TransportState& t) { t.trackVols.store(track, std::clamp(volume, 0.0f, 2.0f)); });
}

void Actions::setTrackPan(int64_t track, float pan) {
    if (std::isnan(pan) || track < 0 || track >= kTrackLimit) return;
    command([=](TransportState& t) { t.trackPans.store(track, std::clamp(pan, -1.0f, 1.0f)); });
}

void Actions::setTrackMute(int64_t track, bool muted) {
    command([=](TransportState& t) {
        if (track >= 0 && track < t.trackCount) t.trackMuted.store(track, muted);
    });
}

void Actions::toggleMute() {
    command([](TransportState& t) {
        t.trackMuted.store(t.activeTrack, !t.trackMuted.load(t.activeTrack));
    });
}

// The first step above the balance, or hard left after hard right.
void Actions::panStepRight() {
    command([](TransportState& t) {
        const float from = t.inputPan + kPanStepMargin;
        const auto* next = std::ranges::find_if(kPanSteps, [&](float step) { return step > from; });
        t.inputPan = next != kPanSteps.end() ? *next : kPanSteps.front();
    });
}

// The first step below the balance, or hard right after hard left.
void Actions::panStepLeft() {
    command([](TransportState& t) {
        const float from = t.inputPan - kPanStepMargin;
        const auto* above =
            std::ranges::find_if(kPanSteps, [&](float step) { return step >= from; });
        t.inputPan = above != kPanSteps.begin() ? *(above - 1) : kPanSteps.back();
    });
}

void Actions::normalizeTrack() {
    if (tapesHeld()) return;
    command([this](TransportState& t) {
        const auto tape = tapeSlots_.tape(activeSlot(t));
        if (!tape) return;
        float peak = 0.0f;
        for (int64_t i = 0; i < tape->count(); ++i)
            peak = std::max(peak, std::abs(tape->sample(i)));
        if (!(peak > kSilentPeak)) return;
        const float gain = 1.0f / peak;
        for (int64_t i = 0; i < tape->count(); ++i)
            tape->setSample(i, tape->sample(i) * gain);
        tape->setWriteEnd(tape->length());
    });
}

bool Actions::ensureActiveTape(TransportState& t, int64_t side) {
    if (side < 0 || side >= t.sideCount) return false;
    const int64_t index = slotIndex(side, t.activeTrack);
    if (!tapeSlots_.tape(index)) tapeSlots_.install(index, newTape());
    return true;
}

void Actions::setSide(int64_t side) {
    command([&](TransportState& t) {
        if (!ensureActiveTape(t, side)) return;
        t.trackSide.store(t.activeTrack, side);
        resetCellRow(t, t.activeTrack);
    });
}

void Actions::setRefSourceSide(int64_t side) {
    command([&](TransportState& t) {
        if (!ensureActiveTape(t, side)) return;
        const int64_t track = t.activeTrack;
        const int64_t cell = activeCell(t);
        t.cellRefSource.store(track, cell, t.cellRefSource.load(track, cell) == side ? -1 : side);
    });
}

// own → own + 1 → ... → own, where a cell on its own side has no source.
void Actions::cycleRefSourceSide() {
    command([this](TransportState& t) {
        for (int64_t side = 0; side < t.sideCount; ++side)
            ensureActiveTape(t, side);
        const int64_t track = t.activeTrack;
        const int64_t own = t.trackSide.load(track);
        const int64_t cell = activeCell(t);
        const int64_t next = (ReadMapping::sourceSide(t.cellRefSource.load(track, cell), own) + 1) %
                             std::max<int64_t>(t.sideCount, 1);
        t.cellRefSource.store(track, cell, next == own ? -1 : next);
    });
}

} // namespace kr
