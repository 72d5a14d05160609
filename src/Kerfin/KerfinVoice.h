#pragma once

#include <cstdint>

namespace kr {

// One of the sampler's eight voices; a plain value the render thread owns.
struct KerfinVoice {
    float pos = 0;     // fractional read position in the buffer
    int64_t start = 0; // first frame of the span
    int64_t end = 0;   // end of the span, exclusive
    bool active = false;
    int64_t triggerFade = 0;   // frames left of the fade-in
    int64_t releaseFade = 0;   // frames left of the release; 0: not releasing
    float rate = 1;            // frames per output frame, before the direction
    float dir = 1;             // +1 forward, -1 backward
    int64_t note = -1;         // the id a note-off may name
    int64_t loopMode = 0;      // 0 once, 1 loop, 2 back and forth
    int64_t sectionIndex = -1; // -1 for an audition
    float gain = 1;
};

} // namespace kr
