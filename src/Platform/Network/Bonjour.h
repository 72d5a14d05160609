#pragma once

#include "Platform/Network/NetworkEndpoint.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kr {

using BonjourTXT = std::map<std::string, std::string, std::less<>>;

// One advertised service. "refused" means the system does not let this
// program use the local network. Callbacks arrive on the owner's queue.
class BonjourRegistration {
public:
    struct State {
        enum class Case { registered, removed, refused, failed };
        Case kind = Case::removed;
        std::string name;  // the name actually taken, for registered
        std::string error; // for failed

        static State registered(std::string name) {
            return {Case::registered, std::move(name), {}};
        }
        static State removed() { return {Case::removed, {}, {}}; }
        static State refused() { return {Case::refused, {}, {}}; }
        static State failed(std::string error) { return {Case::failed, {}, std::move(error)}; }
        bool operator==(const State&) const = default;
    };

    virtual ~BonjourRegistration() = default;
    virtual void setStateHandler(std::function<void(const State&)> handler) = 0;
    virtual void update(const std::string& name, const BonjourTXT& txt) = 0;
    virtual void cancel() = 0;
};

// A running browse for one service type.
class BonjourBrowser {
public:
    struct Result {
        std::string name;
        BonjourTXT txt;
        NetworkEndpoint::Service service;
        bool operator==(const Result&) const = default;
    };
    struct State {
        enum class Case { browsing, refused, failed };
        Case kind = Case::browsing;
        std::string error; // for failed

        static State browsing() { return {Case::browsing, {}}; }
        static State refused() { return {Case::refused, {}}; }
        static State failed(std::string error) { return {Case::failed, std::move(error)}; }
        bool operator==(const State&) const = default;
    };

    virtual ~BonjourBrowser() = default;
    // Set both before results arrive: the whole result set after every change.
    virtual void setResultsHandler(std::function<void(const std::vector<Result>&)> handler) = 0;
    virtual void setStateHandler(std::function<void(const State&)> handler) = 0;
    virtual void cancel() = 0;
};

// DNS-SD advertising, browsing and resolving.
class Bonjour {
public:
    using Resolved = std::expected<NetworkEndpoint::HostPort, std::string>;
    // Whether a service could be advertised now; when not, the state an
    // advertisement would end in (refused or failed).
    using Availability = std::expected<void, BonjourRegistration::State>;

    virtual ~Bonjour() = default;
    // Asks without advertising anything; the answer comes on the owner's queue.
    virtual void checkAvailable(std::function<void(const Availability&)> completion) = 0;
    virtual std::shared_ptr<BonjourRegistration> advertise(const std::string& name,
                                                           const std::string& type, uint16_t port,
                                                           const BonjourTXT& txt) = 0;
    virtual std::shared_ptr<BonjourBrowser> browse(const std::string& type, bool peerToPeer) = 0;
    virtual void resolve(const NetworkEndpoint::Service& service,
                         std::function<void(const Resolved&)> completion) = 0;
};

} // namespace kr
