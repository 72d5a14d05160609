#pragma once

#include <array>
#include <cstdint>

namespace kr {

inline constexpr int64_t kKerfinMaxSections = 32;

template <class T> using KerfinSectionArray = std::array<T, kKerfinMaxSections>;

template <class T> KerfinSectionArray<T> filledSections(T value) {
    KerfinSectionArray<T> values;
    values.fill(value);
    return values;
}

struct KerfinSectionBounds {
    int64_t start = 0;
    int64_t end = 0; // exclusive
    bool operator==(const KerfinSectionBounds&) const = default;
};

// The window globalStart ... globalEnd of `length` frames cut into `divisions`
// sections, each shifted by its offsets but never beyond its neighbour's grid
// line nor out of the window; every section covers at least one frame.
struct KerfinGrid {
    int64_t length = 0;
    int64_t divisions = 0;
    int64_t globalStart = 0;
    int64_t globalEnd = 0;
    const KerfinSectionArray<int64_t>* startOffsets = nullptr;
    const KerfinSectionArray<int64_t>* endOffsets = nullptr;

    // Both 0 without material or sections; the index is clamped into the sections.
    KerfinSectionBounds section(int64_t index) const;
};

// The section's settings as the voices use them: gain 0...2, loop mode 0...2.
inline float clampedSectionGain(float gain) {
    return gain < 0 ? 0 : (gain > 2 ? 2 : gain);
}
inline int64_t clampedLoopMode(int64_t mode) {
    return mode < 0 ? 0 : (mode > 2 ? 2 : mode);
}

} // namespace kr
