#pragma once

#include "Kerfin/KerfinSections.h"

#include <cstdint>

namespace kr {

class KerfinBuffer;

// What one render cycle reads of the sampler's model, copied under its lock
// into fixed arrays so that taking it never allocates. The buffer is owned by
// the main thread, which keeps a replaced one alive until two more cycles
// have completed.
struct KerfinRenderSnapshot {
    KerfinBuffer* buffer = nullptr;
    double sampleRate = 48000;
    int64_t length = 0;
    bool isLoaded = false;
    int64_t divisions = 8; // 1 ... 32
    bool chokeMode = true;
    bool gateMode = false;
    float outVol = 1;
    bool muteInputOnRecord = true;
    float recordTrigger = 0.1f;
    bool isRecordArmed = false;
    bool isRecording = false;
    int64_t activeSection = -1;
    int64_t viewSection = 0;
    int64_t globalStart = 0;
    int64_t globalEnd = 0;
    KerfinSectionArray<int64_t> sectionStartOffsets{};
    KerfinSectionArray<int64_t> sectionEndOffsets{};
    KerfinSectionArray<float> sectionGain{};
    KerfinSectionArray<int64_t> sectionPitchSemi{};
    KerfinSectionArray<int64_t> sectionPitchCents{};
    KerfinSectionArray<int64_t> sectionLoopMode{};
    KerfinSectionArray<bool> sectionReverse{};
    // The main thread's count of record-flag and length changes when the
    // snapshot was taken; the write-back only stores those when it still matches.
    uint64_t handOverRequest = 0;

    KerfinGrid grid(int64_t materialLength) const {
        return {materialLength,       divisions,         globalStart, globalEnd,
                &sectionStartOffsets, &sectionEndOffsets};
    }
};

} // namespace kr
