/*
 * Fills in the destination interface without doing any streaming work: the id is fixed, and the
 * optional endpoint is only kept and handed back.
 */
#pragma once

#include "KorvalinStream/VXStreamDestination.h"

#include <optional>
#include <string>

namespace kr {

// Streaming beyond the local network: not available yet, so it refuses to start.
class RelayDestination final : public VXStreamDestination {
public:
    explicit RelayDestination(std::optional<std::string> endpoint = std::nullopt);

    const std::optional<std::string>& endpoint() const { return endpoint_; }

    const std::string& id() const override { return id_; }
    std::expected<void, VXStreamError> start(std::shared_ptr<const VXStreamLink> link) override;
    // These four calls have empty bodies and change no state, so they can come in any order, also
    // after start has returned its error.
    void stop(const std::optional<Frame>&) override {}
    void send(const Frame&, bool) override {}
    void update(const VXStream::Info&) override {}
    void restartIfNeeded() override {}
    VXStreamDestinationStatus status() const override;

private:
    std::string id_ = "relay";
    std::optional<std::string> endpoint_;
};

} // namespace kr
