#pragma once

#include "KorvalinStream/VXStreamDestinationStatus.h"
#include "KorvalinStream/VXStreamError.h"
#include "KorvalinStream/VXStreamInfo.h"
#include "KorvalinStream/VXStreamLink.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// Where the sender's frames go. Every call arrives on the link's queue. After
// a successful start a destination reports trouble through its status and the
// link's `changed`, never through an error.
class VXStreamDestination {
public:
    using Frame = VXStreamLink::Frame;

    virtual ~VXStreamDestination() = default;

    virtual const std::string& id() const = 0;
    virtual std::expected<void, VXStreamError> start(std::shared_ptr<const VXStreamLink> link) = 0;
    // farewell, when given, reaches every listener that can still receive before it closes.
    virtual void stop(const std::optional<Frame>& farewell) = 0;
    virtual void send(const Frame& frame, bool isAudio) = 0;
    virtual void update(const VXStream::Info& info) = 0;
    virtual void restartIfNeeded() = 0;
    virtual VXStreamDestinationStatus status() const = 0;
};

} // namespace kr
