#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kr {

// One key event as the key naming reads it, whatever toolkit delivered it.
struct KeyEventInfo {
    // The modifier flags; any other bit (caps lock, keypad) names nothing.
    static constexpr uint64_t kCommand = 0x100000;
    static constexpr uint64_t kControl = 0x40000;
    static constexpr uint64_t kOption = 0x80000;
    static constexpr uint64_t kShift = 0x20000;

    // Return 36, tab 48, delete 51, esc 53, f1 122 … f12 111, left 123 … up 126;
    // absent for every other key.
    std::optional<uint16_t> keyCode{};
    // UTF-8; empty when the key gives no printable text.
    std::string charactersWithNoModifier{};
    std::string charactersIgnoringModifiers{};
    uint64_t modifierFlags = 0;
    // A modifier key went down or up: it only changes the held modifiers.
    bool isModifierChange = false;
    // The toolkit saw the key repeat while held (a press or a release).
    bool isAutoRepeat = false;
    // When the event happened, in milliseconds on the toolkit's clock; 0: unknown.
    uint64_t timestamp = 0;
};

} // namespace kr
