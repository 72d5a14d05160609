#pragma once

#include "Platform/Observable.h"
#include "Platform/UserDefaults.h"

#include <string>

namespace kr {

class AudioEngine;

// The switch of the local-network broadcast and its one status line. The
// switch is remembered in the user defaults. Until the broadcast sender
// exists the line only says whether the switch waits for audio. Main thread.
class LANBroadcastStore {
public:
    static constexpr const char* kKey = "skyrra.output.enabled";
    static constexpr const char* kOff = "BROADCAST OFF";
    static constexpr const char* kWaiting = "WAITING FOR AUDIO…";

    // Reads nothing yet: off until attach().
    explicit LANBroadcastStore(UserDefaults& defaults = UserDefaults::standard());
    LANBroadcastStore(const LANBroadcastStore&) = delete;
    LANBroadcastStore& operator=(const LANBroadcastStore&) = delete;

    const Observable<bool>& enabled() const { return enabled_; }
    const Observable<std::string>& statusLine() const { return statusLine_; }

    // Once the engine exists: takes the stored switch.
    void attach(AudioEngine& engine);
    // Stores the user's switch.
    void setEnabled(bool on);

private:
    void showSwitch();

    UserDefaults& defaults_;
    Observable<bool> enabled_{false};
    Observable<std::string> statusLine_{kOff};
};

} // namespace kr
