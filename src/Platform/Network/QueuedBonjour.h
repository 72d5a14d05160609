#pragma once

#include "Platform/Network/Bonjour.h"

#include <functional>
#include <memory>

namespace kr {

// Bonjour whose calls into another Bonjour run on a serial queue of their own,
// so that a daemon that does not answer holds only that queue, never the
// caller's. Every call returns at once; handlers and completions come as the
// inner Bonjour delivers them (on its owner's queue). A registration or
// browse cancelled here reports nothing more.
class QueuedBonjour final : public Bonjour {
public:
    using Make = std::function<std::unique_ptr<Bonjour>()>;

    // `make` builds the inner Bonjour on the queue, before the first call
    // reaches it.
    explicit QueuedBonjour(Make make);
    // Waits for the calls already made, then drops the inner Bonjour on the queue.
    ~QueuedBonjour() override;
    QueuedBonjour(const QueuedBonjour&) = delete;
    QueuedBonjour& operator=(const QueuedBonjour&) = delete;

    void checkAvailable(std::function<void(const Availability&)> completion) override;
    std::shared_ptr<BonjourRegistration> advertise(const std::string& name, const std::string& type,
                                                   uint16_t port, const BonjourTXT& txt) override;
    std::shared_ptr<BonjourBrowser> browse(const std::string& type, bool peerToPeer) override;
    void resolve(const NetworkEndpoint::Service& service,
                 std::function<void(const Resolved&)> completion) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace kr
