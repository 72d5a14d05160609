#pragma once

#include "OSC/OSCValue.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kr {

// The messages read from the network that wait for the main thread. It never
// holds more than kCapacity of them, whatever the senders do: a value message
// replaces the one waiting for the same target in its place, and a message
// that finds the inbox full is dropped and counted. The last kValueRoom places
// are kept for value messages, so that a fader moved during a flood of other
// messages still lands. Thread-safe.
class OSCInbox {
public:
    static constexpr size_t kCapacity = 1024;
    static constexpr size_t kValueRoom = 64;

    struct Message {
        std::string address;
        std::vector<OSCValue> args;
        bool operator==(const Message&) const = default;
    };

    enum class Outcome {
        queued, // the first waiting message: a drain is due
        joined, // behind others, or in place of an older value
        dropped,
    };

    // `valueTarget` names what a value message sets; messages without one
    // (toggles, steps) each wait in their own place.
    Outcome push(Message message, std::optional<std::string> valueTarget);
    // Every waiting message, in arrival order; the next push starts a new drain.
    std::vector<Message> take();

    // Every message dropped so far.
    uint64_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::vector<Message> waiting_;
    std::unordered_map<std::string, size_t> valueSlots_;
    uint64_t dropped_ = 0;
};

} // namespace kr
