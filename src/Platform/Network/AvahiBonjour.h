#pragma once

#include "Platform/Network/Bonjour.h"
#include "Platform/Queues/TaskQueue.h"

#include <memory>

namespace kr {

// Bonjour on the Avahi daemon, through the D-Bus system bus. Avahi runs on a
// threaded poll of its own; every Avahi object is touched under its lock, and
// every callback hops onto the owner's queue. Without a daemon nothing fails
// to construct: registrations and browses report failed("Avahi daemon not
// running"), and the process prints a line saying that LAN streams stay on
// this device. A daemon that appears later serves the next call, which prints
// that it answers again.
class AvahiBonjour final : public Bonjour {
public:
    static constexpr const char* noDaemonMessage = "Avahi daemon not running";
    static constexpr const char* noDaemonLine =
        "Bonjour: no Avahi daemon answers; LAN streams stay on this device";
    static constexpr const char* daemonBackLine =
        "Bonjour: the Avahi daemon answers again; LAN streams can reach the local network";

    explicit AvahiBonjour(TaskQueue& queue);
    ~AvahiBonjour() override;
    AvahiBonjour(const AvahiBonjour&) = delete;
    AvahiBonjour& operator=(const AvahiBonjour&) = delete;

    void checkAvailable(std::function<void(const Availability&)> completion) override;
    std::shared_ptr<BonjourRegistration> advertise(const std::string& name, const std::string& type,
                                                   uint16_t port, const BonjourTXT& txt) override;
    std::shared_ptr<BonjourBrowser> browse(const std::string& type, bool peerToPeer) override;
    void resolve(const NetworkEndpoint::Service& service,
                 std::function<void(const Resolved&)> completion) override;

    // What an Avahi error code means to an advertiser: access denied or not
    // permitted is the refused local network; anything else fails with its text.
    static BonjourRegistration::State registrationState(int avahiError);
    static BonjourBrowser::State browserState(int avahiError);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace kr
