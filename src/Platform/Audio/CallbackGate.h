#pragma once

#include <atomic>
#include <cstdint>

namespace kr {

// Lets a real-time callback in only while open, and lets close() wait until
// no callback is inside. enter() and leave() never block or allocate.
class CallbackGate {
public:
    void open();
    // Returns once no callback is inside and none will get in.
    void close();

    // True when the callback may run; then leave() must follow.
    bool enter();
    void leave();

    // Holds the gate for one callback.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) : gate_(gate), entered_(gate.enter()) {}
        ~Pass() {
            if (entered_) gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        CallbackGate& gate_;
        bool entered_;
    };

private:
    // Sequentially consistent on both sides: either close() sees the callback
    // inside, or the callback sees the gate closed.
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> inside_{0};
};

} // namespace kr
