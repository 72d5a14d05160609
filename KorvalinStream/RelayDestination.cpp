/*
 * Refuses every start with the same notAvailableYet error, leaving the link unused, and builds a
 * fresh unavailable status on each call; the stored endpoint affects neither result.
 */
#include "KorvalinStream/RelayDestination.h"

namespace kr {

RelayDestination::RelayDestination(std::optional<std::string> endpoint)
    : endpoint_(std::move(endpoint)) {
}

std::expected<void, VXStreamError> RelayDestination::start(std::shared_ptr<const VXStreamLink>) {
    return std::unexpected(
        VXStreamError::notAvailableYet("Streaming beyond your network isn't available yet."));
}

VXStreamDestinationStatus RelayDestination::status() const {
    VXStreamDestinationStatus status;
    status.id = id_;
    status.health = VXStreamDestinationStatus::Health::unavailable("not available yet");
    return status;
}

} // namespace kr
