#pragma once

#include "Audio/Dsp.h"
#include "Audio/TransportState.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kr {

// The track meters of a group of up to kTracks tracks over one buffer. The
// render's pass over a track notes what the track played at each frame, or
// that it played nothing there; update() then runs every meter's per-frame
// rule with the group's tracks side by side, so that their chains of decay
// run in parallel rather than one track after the other. The result is the
// same, bit for bit, as metering each frame as it is played.
class TrackMeters {
public:
    static constexpr int64_t kTracks = 16;
    // Left and right of each track.
    static constexpr int64_t kLanes = 2 * kTracks;

    // Room for buffers of up to maxFrames frames.
    explicit TrackMeters(int64_t maxFrames);
    TrackMeters(const TrackMeters&) = delete;
    TrackMeters& operator=(const TrackMeters&) = delete;

    // A new group: no member has played yet.
    void begin();
    // What one member plays from a frame on: note(k, left, right) for the
    // frame k frames later.
    class Notes {
    public:
        explicit Notes(float* at) : at_(at) {}
        void note(int64_t k, float left, float right) const {
            at_[k * kLanes] = std::fabs(left);
            at_[k * kLanes + 1] = std::fabs(right);
        }
        // Frames k ... k + 3 at once, as left/right pairs: k and k + 1 in
        // `first`, k + 2 and k + 3 in `second`; each frame's pair in one store.
        void note(int64_t k, Four first, Four second) const {
            using Index = int __attribute__((vector_size(16)));
            const Index magnitude{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
            const auto abs = [&](Four v) { return Four(Index(v) & magnitude); };
            first = abs(first);
            second = abs(second);
            auto* pairs = reinterpret_cast<const float*>(&first);
            std::memcpy(at_ + k * kLanes, pairs, 2 * sizeof(float));
            std::memcpy(at_ + (k + 1) * kLanes, pairs + 2, 2 * sizeof(float));
            pairs = reinterpret_cast<const float*>(&second);
            std::memcpy(at_ + (k + 2) * kLanes, pairs, 2 * sizeof(float));
            std::memcpy(at_ + (k + 3) * kLanes, pairs + 2, 2 * sizeof(float));
        }

    private:
        float* at_;
    };
    // Member `member` plays from `frame` on.
    Notes played(int64_t member, uint32_t frame) {
        heard_[member] = true;
        return Notes(levels_.get() + frame * kLanes + 2 * member);
    }
    // Member `member` played nothing in frames first ... first + count - 1:
    // its meters stay as they are there.
    void silent(int64_t member, uint32_t first, uint32_t count);

    // Every frame 0 ... frames - 1 of a member that played must have been
    // noted. The meters of tracks first ... first + count - 1 step through
    // those frames; a track that played in none of them keeps its meters.
    void update(const TransportState::Snapshot& snap, int64_t first, int64_t count,
                uint32_t frames);

private:
    // Marks a frame in which the track played nothing; magnitudes are never
    // below 0.
    static constexpr float kSilent = -1.0f;

    template <bool withSilence> void step(std::array<float, kLanes>& peak, uint32_t frames) const;

    // Frame-major: the lanes of one frame lie side by side.
    std::unique_ptr<float[]> levels_;
    std::array<bool, kTracks> heard_{};
    // Whether some member has a frame without play.
    bool gaps_ = false;
};

} // namespace kr
