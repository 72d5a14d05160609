#pragma once

#include "Kerfin/KerfinCommand.h"
#include "Kerfin/KerfinRenderSnapshot.h"
#include "Kerfin/KerfinVoice.h"

#include <array>
#include <cstdint>
#include <span>

namespace kr {

class KerfinBuffer;

// The sampler's eight voices and what the queued commands do to them. Render
// thread only: works on one cycle's snapshot and buffer, never locks or allocates.
class KerfinVoices {
public:
    static constexpr int64_t kCount = 8;
    static constexpr int64_t kTriggerFade = 64;
    static constexpr int64_t kReleaseFade = 96;
    static constexpr float kEdgeFade = 48;

    // In queue order; discarded without a snapshot or a buffer.
    void applyCommands(std::span<const KerfinCommand> commands, const KerfinRenderSnapshot* snap,
                       KerfinBuffer* buffer);

    // Adds one output frame of every active voice to outL and outR; `length`
    // is the material length of the cycle.
    void mixVoices(const KerfinRenderSnapshot& snap, const KerfinBuffer& buffer, int64_t length,
                   float& outL, float& outR);

    // The first inactive voice, else the next one to steal, in turn.
    int64_t findVoice();

    // Each voice's position, -1 for a silent one.
    std::array<int64_t, kCount> heads() const;

    const std::array<KerfinVoice, kCount>& voices() const { return voices_; }

private:
    void trigger(const KerfinTriggerSection& command, const KerfinRenderSnapshot& snap,
                 KerfinBuffer& buffer);
    void triggerAudition(int64_t sample, const KerfinRenderSnapshot& snap, KerfinBuffer& buffer);
    void noteOff(int64_t note, const KerfinRenderSnapshot& snap);
    void releasePlaying();
    void render(KerfinVoice& voice, const KerfinRenderSnapshot& snap, const KerfinBuffer& buffer,
                int64_t length, float& outL, float& outR);

    std::array<KerfinVoice, kCount> voices_{};
    int64_t nextVoice_ = 0;
};

} // namespace kr
