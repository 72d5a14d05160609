#pragma once

#include "Platform/Queues/Observable.h"
#include "Platform/Settings/UserDefaults.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kr {

class AudioEngine;
class LANBroadcastSender;

// The switch of the local-network broadcast and its one status line. The
// switch is remembered in the user defaults. Once the engine exists the store
// builds the broadcast's sender for it and starts or stops it with the switch;
// the line then follows the sender's status. Main thread.
class LANBroadcastStore {
public:
    static constexpr const char* kKey = "skyrra.output.enabled";
    static constexpr const char* kOff = "BROADCAST OFF";
    static constexpr const char* kWaiting = "WAITING FOR AUDIO…";
    static constexpr const char* kApp = "korvalin-mac";
    static constexpr const char* kAppName = "Korvalin";
    static constexpr int64_t kMaxFrames = 8192;
    // The sender's ring is sized for this rate at least, so a later device
    // rate up to it never outgrows the ring.
    static constexpr double kMinRingRate = 192000;

    // Reads nothing yet: off until attach().
    explicit LANBroadcastStore(UserDefaults& defaults = UserDefaults::standard());
    ~LANBroadcastStore();
    LANBroadcastStore(const LANBroadcastStore&) = delete;
    LANBroadcastStore& operator=(const LANBroadcastStore&) = delete;

    const Observable<bool>& enabled() const { return enabled_; }
    const Observable<std::string>& statusLine() const { return statusLine_; }
    // Built by attach(); null before.
    const std::shared_ptr<LANBroadcastSender>& sender() const { return sender_; }

    // Once, when the engine exists: takes the stored switch, builds the sender,
    // hands it to the engine, and when switched on starts it paused for the
    // engine to resume.
    void attach(AudioEngine& engine);
    // Stores the user's switch and starts or stops the sender.
    void setEnabled(bool on);

private:
    UserDefaults& defaults_;
    Observable<bool> enabled_{false};
    Observable<std::string> statusLine_{kOff};
    std::shared_ptr<LANBroadcastSender> sender_;
    // The sender's status callbacks reach the store through this only while it lives.
    std::shared_ptr<LANBroadcastStore*> self_ = std::make_shared<LANBroadcastStore*>(this);
};

} // namespace kr
