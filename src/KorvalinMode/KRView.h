#pragma once

#include <cstdint>

namespace kr {

// The window of tape frames the stage's tape area shows, with the loop of the
// same state read, so that every lane of a frame sees one consistent loop.
struct KRView {
    int64_t start = 0;
    // Frames across the tape area; at least 1 when it comes from the stage.
    int64_t length = 1;
    int64_t tapeLength = 0;
    int64_t loopIn = 0;
    int64_t loopOut = 0;
    bool loopActive = false;
    int64_t loopDivisions = 0;

    bool operator==(const KRView&) const = default;
};

} // namespace kr
