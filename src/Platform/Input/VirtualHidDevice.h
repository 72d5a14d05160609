#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

typedef struct _SDL_Joystick SDL_Joystick;

namespace kr {

// A game pad that exists only in this process, seen by the system HID manager
// like a plugged-in one (tests, no hardware). Detached when destroyed.
class VirtualHidDevice {
public:
    static std::expected<std::unique_ptr<VirtualHidDevice>, std::string>
    attach(const std::string& name, uint16_t vendorId, uint16_t productId, int buttons);
    ~VirtualHidDevice();
    VirtualHidDevice(const VirtualHidDevice&) = delete;
    VirtualHidDevice& operator=(const VirtualHidDevice&) = delete;

    // Button index from 0; the change is delivered at the manager's next drain.
    void setButton(int index, bool pressed);
    // Unplugs the device: pressed buttons go up, then it is removed.
    void detach();

private:
    VirtualHidDevice(SDL_Joystick* joystick, int32_t instanceId);

    SDL_Joystick* joystick_ = nullptr;
    int32_t instanceId_ = -1;
};

} // namespace kr
