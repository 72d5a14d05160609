#include "Platform/Input/SdlHidManager.h"

#include "Platform/Queues/RepeatingTimer.h"

#include <SDL.h>

namespace kr {

std::unique_ptr<HidManager> HidManager::system(MainQueue& queue) {
    return std::make_unique<SdlHidManager>(queue);
}

SdlHidManager::SdlHidManager(MainQueue& queue) : queue_(queue) {
}

SdlHidManager::~SdlHidManager() {
    drainTimer_.reset();
    for (auto& [id, device] : devices_)
        SDL_JoystickClose(device.joystick);
    if (open_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

std::expected<void, std::string> SdlHidManager::open(Callbacks callbacks) {
    // SDL would otherwise take SIGINT and SIGTERM, and the orderly quit would
    // never hear them; pads keep working while another program has the focus.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return std::unexpected(std::string("SDL_Init failed: ") + SDL_GetError());
    open_ = true;
    callbacks_ = std::move(callbacks);
    pace();
    return {};
}

void SdlHidManager::drain() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handle(event);
    pace();
}

// Each drain wakes the main thread: without pads a slow pace still sees one
// arrive, and the first that does brings the fast one for its buttons.
void SdlHidManager::pace() {
    const auto interval = devices_.empty() ? kIdleDrainInterval : kDrainInterval;
    if (drainTimer_ && interval == drainInterval_) return;
    drainInterval_ = interval;
    drainTimer_ = std::make_unique<RepeatingTimer>(queue_, interval, [this] { drain(); });
}

void SdlHidManager::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_JOYDEVICEADDED:
        return deviceAdded(event.jdevice.which);
    case SDL_JOYDEVICEREMOVED:
        return deviceRemoved(event.jdevice.which);
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (!devices_.contains(event.jbutton.which) || !callbacks_.value) return;
        callbacks_.value({.usagePage = kButtonUsagePage,
                          .usage = static_cast<uint32_t>(event.jbutton.button) + 1,
                          .integerValue = event.jbutton.state == SDL_PRESSED ? 1 : 0});
        return;
    default: // axes, hats and balls are not read
        return;
    }
}

void SdlHidManager::deviceAdded(int deviceIndex) {
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    if (!joystick) return;
    const int32_t id = SDL_JoystickInstanceID(joystick);
    if (devices_.contains(id)) {
        SDL_JoystickClose(joystick); // already open: drop the extra reference
        return;
    }
    HidDevice info;
    if (const char* name = SDL_JoystickName(joystick)) info.product = name;
    if (const uint16_t vendor = SDL_JoystickGetVendor(joystick)) info.vendorId = vendor;
    if (const uint16_t product = SDL_JoystickGetProduct(joystick)) info.productId = product;
    devices_.emplace(id, OpenDevice{joystick, info});
    if (callbacks_.deviceAdded) callbacks_.deviceAdded(info);
}

void SdlHidManager::deviceRemoved(int32_t instanceId) {
    auto found = devices_.find(instanceId);
    if (found == devices_.end()) return;
    const auto device = found->second;
    devices_.erase(found);
    SDL_JoystickClose(device.joystick);
    if (callbacks_.deviceRemoved) callbacks_.deviceRemoved(device.info);
}

} // namespace kr
