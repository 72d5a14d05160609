#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kr {

// Where a TCP connection goes: a host and a port, or a Bonjour service that is
// resolved to one first.
struct NetworkEndpoint {
    struct HostPort {
        std::string host;
        uint16_t port = 0;
        bool operator==(const HostPort&) const = default;
    };
    struct Service {
        std::string name;
        std::string type;
        std::string domain;
        std::string interface; // empty: any
        bool operator==(const Service&) const = default;
    };

    std::variant<HostPort, Service> value;

    static NetworkEndpoint hostPort(std::string host, uint16_t port) {
        return {HostPort{std::move(host), port}};
    }
    static NetworkEndpoint service(std::string name, std::string type,
                                   std::string domain = "local.", std::string interface = {}) {
        return {Service{std::move(name), std::move(type), std::move(domain), std::move(interface)}};
    }
    bool operator==(const NetworkEndpoint&) const = default;
};

} // namespace kr
