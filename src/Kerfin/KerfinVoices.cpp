/*
 * Turns commands into playing voices and mixes those voices one output frame at a time.
 * applyCommands() starts or releases voices against a render snapshot, and mixVoices() then lets
 * render() add each active voice to the output and advance it. A voice's active flag decides
 * whether its slot is free. The release functions only start a fade; render() frees the slot once
 * the fade runs out, a one-shot leaves its span or the span is empty.
 */
#include "Kerfin/KerfinVoices.h"

#include "Kerfin/KerfinBuffer.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// Equal temperament: 12 semitones give 2, -12 give 0.5, and 50 cents alone give about 1.029. The
// section must be a valid index, which the callers check.
float pitchRatio(const KerfinRenderSnapshot& snap, int64_t section) {
    const auto semitones = static_cast<float>(snap.sectionPitchSemi[section]);
    const auto cents = static_cast<float>(snap.sectionPitchCents[section]);
    return std::exp2((semitones + 0.01f * cents) / 12.0f);
}

// Triggers and auditions may reach past what the render has published so far.
void extendLength(KerfinBuffer& buffer, int64_t length) {
    buffer.setLength(
        std::max<int64_t>(0, std::min(std::max(length, buffer.length()), buffer.capacity())));
}

// Past the capacity this reads silence. Negative frames are not caught, so callers clamp the index
// first.
float readSample(const KerfinBuffer& buffer, int64_t frame, int channel) {
    return frame < buffer.capacity() ? buffer.sample(frame, channel) : 0.0f;
}

} // namespace

void KerfinVoices::applyCommands(std::span<const KerfinCommand> commands,
                                 const KerfinRenderSnapshot* snap, KerfinBuffer* buffer) {
    // Without a snapshot or buffer the whole batch is dropped, not kept for the next call.
    if (!snap || !buffer) return;
    // Order matters: a note-off can release a voice that a trigger earlier in the same batch
    // started.
    for (const KerfinCommand& command : commands) {
        if (const auto* t = std::get_if<KerfinTriggerSection>(&command)) {
            trigger(*t, *snap, *buffer);
        } else if (const auto* a = std::get_if<KerfinAudition>(&command)) {
            triggerAudition(a->sample, *snap, *buffer);
        } else if (const auto* n = std::get_if<KerfinNoteOff>(&command)) {
            noteOff(n->note, *snap);
        } else {
            releasePlaying();
        }
    }
}

int64_t KerfinVoices::findVoice() {
    for (int64_t k = 0; k < kCount; ++k)
        if (!voices_[k].active) return k;
    // With no idle voice, the busy ones are taken over in turn, wrapping from the last to the
    // first. nextVoice_ advances only on such a takeover. The caller overwrites the voice at once,
    // so its old sound ends without a release fade.
    const int64_t k = nextVoice_ % kCount;
    nextVoice_ = (nextVoice_ + 1) % kCount;
    return k;
}

std::array<int64_t, KerfinVoices::kCount> KerfinVoices::heads() const {
    std::array<int64_t, kCount> heads;
    for (int64_t k = 0; k < kCount; ++k)
        heads[k] = voices_[k].active ? static_cast<int64_t>(voices_[k].pos) : -1;
    return heads;
}

void KerfinVoices::trigger(const KerfinTriggerSection& command, const KerfinRenderSnapshot& snap,
                           KerfinBuffer& buffer) {
    const int64_t len = snap.length;
    const int64_t i = command.index;
    if (len < 1 || i < 0 || i >= snap.divisions) return;
    const KerfinSectionBounds bounds = snap.grid(len).section(i);
    // Must come before the new voice is stored, or that voice would be released too. The choked
    // voices stay active while they fade, so the new one gets another slot if one is idle.
    if (snap.chokeMode) releasePlaying();
    const bool reversed = snap.sectionReverse[i];
    KerfinVoice& voice = voices_[findVoice()];
    // A reversed section starts on its last frame, end - 1, because end is exclusive. The note is
    // remembered only in gate mode; otherwise the voice carries -1 and plays on when its key is
    // let go.
    voice = {
        .pos = static_cast<float>(reversed && bounds.end - 1 > bounds.start ? bounds.end - 1
                                                                            : bounds.start),
        .start = bounds.start,
        .end = bounds.end,
        .active = true,
        .triggerFade = kTriggerFade,
        .releaseFade = 0,
        .rate = std::clamp(command.velocity, 0.05f, 2.0f) * pitchRatio(snap, i),
        .dir = reversed ? -1.0f : 1.0f,
        .note = snap.gateMode && command.midiNote ? *command.midiNote : -1,
        .loopMode = clampedLoopMode(snap.sectionLoopMode[i]),
        .sectionIndex = i,
        .gain = clampedSectionGain(snap.sectionGain[i]),
    };
    extendLength(buffer, len);
}

void KerfinVoices::triggerAudition(int64_t sample, const KerfinRenderSnapshot& snap,
                                   KerfinBuffer& buffer) {
    const int64_t len = snap.length;
    if (len < 1) return;
    // 120 ms, at least 64 frames.
    const int64_t duration = std::max<int64_t>(static_cast<int64_t>(snap.sampleRate * 0.12), 64);
    // At 48000 Hz the duration is 5760 frames. Close to the end of the material the audition is
    // cut short, down to one frame when it starts on the last.
    const int64_t start = std::clamp<int64_t>(sample, 0, len - 1);
    const int64_t end = std::min(start + duration, len);
    if (snap.chokeMode) releasePlaying();
    voices_[findVoice()] = {
        .pos = static_cast<float>(start),
        .start = start,
        .end = end,
        .active = true,
        .triggerFade = kTriggerFade,
        .releaseFade = 0,
        .rate = 1,
        .dir = 1,
        .note = -1,
        .loopMode = 0,
        .sectionIndex = -1,
        .gain = 1,
    };
    extendLength(buffer, len);
}

void KerfinVoices::noteOff(int64_t note, const KerfinRenderSnapshot& snap) {
    // Outside gate mode keys do not end notes. In gate mode every active voice carrying this note
    // is released, so repeated triggers of one key end together.
    if (!snap.gateMode) return;
    for (KerfinVoice& voice : voices_)
        if (voice.active && voice.note == note) voice.releaseFade = kReleaseFade;
}

void KerfinVoices::releasePlaying() {
    // Voices already fading are skipped, since setting the counter again would jump their level
    // back up.
    for (KerfinVoice& voice : voices_)
        if (voice.active && voice.releaseFade == 0) voice.releaseFade = kReleaseFade;
}

void KerfinVoices::mixVoices(const KerfinRenderSnapshot& snap, const KerfinBuffer& buffer,
                             int64_t length, float& outL, float& outR) {
    // Voices add to outL and outR, so the caller must give them their starting values. Each call
    // moves every sounding voice on by one output frame.
    for (KerfinVoice& voice : voices_)
        if (voice.active) render(voice, snap, buffer, length, outL, outR);
}

void KerfinVoices::render(KerfinVoice& voice, const KerfinRenderSnapshot& snap,
                          const KerfinBuffer& buffer, int64_t len, float& outL, float& outR) {
    // A voice follows its section's current settings; one whose section no
    // longer exists (and an audition) keeps what it has.
    const int64_t section = voice.sectionIndex;
    if (section >= 0 && section < snap.divisions) {
        // Worked out afresh for each frame, so an edit to the section is heard while it plays. The
        // bounds can therefore move away from the read position, which the wrapping and range
        // checks below deal with.
        const KerfinSectionBounds bounds = snap.grid(len).section(section);
        voice.start = bounds.start;
        voice.end = bounds.end;
        voice.gain = clampedSectionGain(snap.sectionGain[section]);
        voice.rate = pitchRatio(snap, section);
        voice.loopMode = clampedLoopMode(snap.sectionLoopMode[section]);
        // In back-and-forth mode the direction belongs to the voice, which turns at the edges;
        // taking it from the section again would undo each turn.
        if (voice.loopMode != 2) voice.dir = snap.sectionReverse[section] ? -1.0f : 1.0f;
    }
    // This also guarantees len is at least 1 below, where the index clamps need len - 1 to be no
    // less than 0.
    if (voice.start >= voice.end || len <= 0) {
        voice.active = false;
        return;
    }

    const auto fs = static_cast<float>(voice.start);
    const auto fe = static_cast<float>(voice.end);
    if (voice.loopMode == 1) {
        // Moves by whole spans to keep the fraction: in a span of 600 to 1000, position 1000.5
        // becomes 600.5. The loops repeat because a moved bound can leave the position several
        // spans away.
        const float span = std::max(fe - fs, 1.0f);
        while (voice.pos >= fe)
            voice.pos -= span;
        while (voice.pos < fs)
            voice.pos += span;
    } else if (voice.loopMode == 2) {
        if (voice.pos >= fe) {
            // The overshoot is mirrored at the edge, so with an end of 1000, position 1000.4
            // becomes 999.6 and the voice runs backward.
            voice.pos = fe - (voice.pos - fe);
            voice.dir = -1;
        } else if (voice.pos < fs) {
            voice.pos = fs + (fs - voice.pos);
            voice.dir = 1;
        }
        if (voice.pos >= fe) voice.pos = fe - 0.001f;
        if (voice.pos < fs) voice.pos = fs;
    }
    if (voice.pos < fs || voice.pos >= fe) {
        // Only a one-shot voice gets here; releasing or not, it has nothing
        // left to play and would otherwise hold its voice for good.
        if (voice.loopMode == 0) voice.active = false;
        return;
    }

    // Linear interpolation between neighbouring frames: position 10.25 takes three quarters of
    // frame 10 and one quarter of frame 11. On the last frame both indexes are the same, so that
    // frame is used alone.
    const int64_t i0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(voice.pos)), 0, len - 1);
    const int64_t i1 = std::clamp<int64_t>(i0 + 1, 0, len - 1);
    const float f = voice.pos - static_cast<float>(i0);
    const float l0 = readSample(buffer, i0, 0), l1 = readSample(buffer, i1, 0);
    const float r0 = readSample(buffer, i0, 1), r1 = readSample(buffer, i1, 1);

    // The level rises from 0 at the span's start and falls towards its end, whichever edge is
    // nearer deciding. It depends on position, so looping voices dip at their edges on each pass.
    float e = std::min((voice.pos - fs) / kEdgeFade, 1.0f);
    if ((fe - voice.pos) / kEdgeFade < 1) e = std::min(e, (fe - voice.pos) / kEdgeFade);
    // Unlike the edge fade, this counts output frames. The first frame is silent and the level
    // then climbs in steps of 1 / kTriggerFade.
    if (voice.triggerFade >= 1) {
        e *= static_cast<float>(kTriggerFade - voice.triggerFade) / kTriggerFade;
        --voice.triggerFade;
    }
    // A counter of 0 also means not releasing, so the flag is needed to tell a fade that has just
    // finished from one that never began.
    bool released = false;
    if (voice.releaseFade >= 1) {
        e *= static_cast<float>(voice.releaseFade) / kReleaseFade;
        released = --voice.releaseFade == 0;
    }
    e = std::max(e * voice.gain, 0.0f);

    outL += (l0 + f * (l1 - l0)) * e;
    outR += (r0 + f * (r1 - r0)) * e;
    voice.pos += voice.rate * voice.dir;

    if (released) {
        voice.active = false;
    } else if (voice.loopMode == 0 && voice.releaseFade <= 0) {
        // Frees a finished one-shot in the same frame, so heads() reports -1 and the slot can be
        // reused straight away. One that leaves its span while releasing is caught by the range
        // check on the next frame.
        if ((voice.dir >= 0 && voice.pos >= fe) || (voice.dir < 0 && voice.pos < fs))
            voice.active = false;
    }
}

} // namespace kr
