#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kr {

class MainQueue;

// A game pad or joystick as the system names it; a property it does not
// report is absent.
struct HidDevice {
    std::optional<std::string> product;
    std::optional<int64_t> vendorId;
    std::optional<int64_t> productId;
};

// One changed input element: its usage page and usage (buttons are page 9,
// usage = button number from 1) and its integer value.
struct HidValue {
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    int64_t integerValue = 0;
};

// Game pads and joysticks: value changes and devices coming and going, all
// delivered on the main queue once open() has succeeded.
class HidManager {
public:
    struct Callbacks {
        std::function<void(const HidValue&)> value;
        std::function<void(const HidDevice&)> deviceAdded;
        std::function<void(const HidDevice&)> deviceRemoved;
    };

    static constexpr uint32_t kButtonUsagePage = 9;

    virtual ~HidManager() = default;

    // Starts listening; a failure gives a readable reason and may be retried.
    virtual std::expected<void, std::string> open(Callbacks callbacks) = 0;

    // The system's game pads, read on the given main queue.
    static std::unique_ptr<HidManager> system(MainQueue& queue);
};

} // namespace kr
