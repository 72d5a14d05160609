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

// The messages read from the network that wait for the main thread, bounded
// by their number and by the bytes they hold, whatever the senders do. A small
// value message waits in a room of its own, one place per target: a newer
// value replaces the one waiting for the same target in its place, and a
// fader moved during a flood of other messages still lands. Every other
// message takes a place of its own while there is room, and is dropped and
// counted when there is none. Thread-safe.
class OSCInbox {
public:
    // The room of every message but small values.
    static constexpr size_t kCapacity = 1024;
    static constexpr size_t kByteBudget = size_t{4} << 20;
    // The room of small values: more places than the looper has value
    // targets, so that a real fader always finds its own.
    static constexpr size_t kValueRoom = 1024;
    static constexpr size_t kValueBytes = 512;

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
    // What the waiting messages hold: their addresses, arguments and strings.
    size_t bytesHeld() const;

    static size_t bytesOf(const Message& message);

private:
    Outcome pushValue(Message message, std::string target, size_t bytes);
    Outcome pushOther(Message message, size_t bytes);
    Outcome added(Message message);

    mutable std::mutex mutex_;
    std::vector<Message> waiting_;
    std::unordered_map<std::string, size_t> valueSlots_;
    size_t otherCount_ = 0;
    size_t otherBytes_ = 0;
    size_t valueBytes_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace kr
