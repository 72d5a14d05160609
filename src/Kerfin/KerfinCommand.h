#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace kr {

// What the main thread asks of the sampler's voices; queued for the next render cycle.
struct KerfinTriggerSection {
    int64_t index = 0;
    std::optional<int64_t> midiNote; // the id a later note-off names
    float velocity = 1;
    bool operator==(const KerfinTriggerSection&) const = default;
};
struct KerfinAudition {
    int64_t sample = 0; // absolute frame
    bool operator==(const KerfinAudition&) const = default;
};
struct KerfinNoteOff {
    int64_t note = 0;
    bool operator==(const KerfinNoteOff&) const = default;
};
struct KerfinStopAll {
    bool operator==(const KerfinStopAll&) const = default;
};

using KerfinCommand =
    std::variant<KerfinTriggerSection, KerfinAudition, KerfinNoteOff, KerfinStopAll>;

} // namespace kr
