#pragma once

#include "Platform/Input/HidManager.h"

#include <chrono>
#include <map>
#include <memory>

typedef struct _SDL_Joystick SDL_Joystick;
typedef union SDL_Event SDL_Event;

namespace kr {

class RepeatingTimer;

// Game pads through SDL's joystick API, without video. SDL's event queue is
// drained on the main queue every few milliseconds while a pad is open, and
// only often enough to see one arrive while none is; every device that
// appears is opened. Button numbers follow the kernel driver's order.
class SdlHidManager final : public HidManager {
public:
    static constexpr auto kDrainInterval = std::chrono::milliseconds(8);
    static constexpr auto kIdleDrainInterval = std::chrono::milliseconds(100);

    explicit SdlHidManager(MainQueue& queue);
    ~SdlHidManager() override;

    std::expected<void, std::string> open(Callbacks callbacks) override;

private:
    struct OpenDevice {
        SDL_Joystick* joystick = nullptr;
        HidDevice info;
    };

    void drain();
    // Drains at the pace that the open pads need.
    void pace();
    void handle(const SDL_Event& event);
    void deviceAdded(int deviceIndex);
    void deviceRemoved(int32_t instanceId);

    MainQueue& queue_;
    Callbacks callbacks_;
    bool open_ = false;
    std::map<int32_t, OpenDevice> devices_; // by SDL instance id
    std::unique_ptr<RepeatingTimer> drainTimer_;
    std::chrono::milliseconds drainInterval_{0};
};

} // namespace kr
