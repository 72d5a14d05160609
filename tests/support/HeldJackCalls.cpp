/*
 * Wraps chosen libjack calls so that they block on a shared hold until it is released. The
 * constructor copies the call table, replaces the held entries and installs the result; the
 * destructor undoes this in a fixed order.
 */
#include "support/HeldJackCalls.h"

#include "support/Eventually.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kr::test {

struct HeldJackCalls::Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = true;
    int entered = 0;

    void wait() {
        std::unique_lock lock(mutex);
        // Counted before blocking, so a test can wait for entered() to rise and know the call is
        // held. After release, calls still count but pass straight through.
        ++entered;
        released.wait(lock, [this] { return !open; });
    }
};

HeldJackCalls::HeldJackCalls(std::initializer_list<Call> held, ReleasedOpen releasedOpen)
    : hold_(std::make_shared<Hold>()), calls_(libjackCalls()) {
    auto isHeld = [&](Call call) { return std::ranges::find(held, call) != held.end(); };
    // Each held call keeps the hold alive: it may return after this object.
    auto hold = hold_;
    // Copies the entry's present function, so the wrapper put in its place calls that one and not
    // itself.
    auto holdThen = [hold](auto call) {
        return [hold, call](auto&&... args) {
            hold->wait();
            return call(args...);
        };
    };
    if (isHeld(Call::open) && releasedOpen == ReleasedOpen::opens)
        calls_.open = holdThen(calls_.open);
    else if (isHeld(Call::open))
        calls_.open = [hold](const std::string&, const std::string&) -> jack_client_t* {
            hold->wait();
            return nullptr;
        };
    if (isHeld(Call::activate)) calls_.activate = holdThen(calls_.activate);
    if (isHeld(Call::deactivate)) calls_.deactivate = holdThen(calls_.deactivate);
    if (isHeld(Call::close)) calls_.close = holdThen(calls_.close);
    if (isHeld(Call::registerPort)) calls_.registerPort = holdThen(calls_.registerPort);
    if (isHeld(Call::connect)) calls_.connect = holdThen(calls_.connect);
    installJackCalls(&calls_);
}

HeldJackCalls::~HeldJackCalls() {
    // Uninstalled first because calls_ dies with this object; then the blocked calls are let go
    // and given up to kHangLimit to return.
    installJackCalls(nullptr);
    release();
    eventually([] { return !jackCallsHang(); });
}

int HeldJackCalls::entered() const {
    std::lock_guard lock(hold_->mutex);
    return hold_->entered;
}

void HeldJackCalls::release() {
    {
        std::lock_guard lock(hold_->mutex);
        // Changed under the mutex, so a thread between its check and its sleep cannot miss the
        // wake-up.
        hold_->open = false;
    }
    hold_->released.notify_all();
}

} // namespace kr::test
