#pragma once

#include <cstdint>
#include <string>

namespace kr {

// What the engine reads of the LAN broadcast sender to choose between pause
// and resume.
struct LanSenderStatus {
    enum class State { off, starting, live, paused, failed };
    State state = State::off;
    // Why it failed; empty otherwise.
    std::string message;
    bool operator==(const LanSenderStatus&) const = default;
};

// The LAN broadcast sender as the engine and the render see it.
class LanSender {
public:
    virtual ~LanSender() = default;

    // On the real-time thread, once per buffer, with the final output: never
    // blocks or allocates; what it cannot take it counts as dropped. A null
    // right buffer is taken as a copy of the left.
    virtual void push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
                      double sampleRate) = 0;
    // Synchronous calls onto the sender's own queue.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual LanSenderStatus status() const = 0;
};

} // namespace kr
