/*
 * Attaches a virtual joystick to SDL and drives it through an open handle. Each object holds one
 * reference to the joystick subsystem, taken in attach() and given back by the destructor after
 * detach(). The device is remembered by instance id, because SDL's device indices shift as others
 * come and go.
 */
#include "Platform/Input/VirtualHidDevice.h"

#include <SDL.h>
#include <utility>

namespace kr {

namespace {

// Gives -1 when the device is no longer listed.
int deviceIndexOf(int32_t instanceId) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instanceId) return i;
    return -1;
}

} // namespace

std::expected<std::unique_ptr<VirtualHidDevice>, std::string>
VirtualHidDevice::attach(const std::string& name, uint16_t vendorId, uint16_t productId,
                         int buttons) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return std::unexpected(std::string("SDL_Init failed: ") + SDL_GetError());
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.vendor_id = vendorId;
    desc.product_id = productId;
    desc.name = name.c_str();
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* joystick = index < 0 ? nullptr : SDL_JoystickOpen(index);
    if (!joystick) {
        // Copied before the quit, which may change SDL's error text.
        std::string error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return std::unexpected("cannot attach a virtual game pad: " + error);
    }
    return std::unique_ptr<VirtualHidDevice>(
        new VirtualHidDevice(joystick, SDL_JoystickInstanceID(joystick)));
}

VirtualHidDevice::VirtualHidDevice(SDL_Joystick* joystick, int32_t instanceId)
    : joystick_(joystick), instanceId_(instanceId) {
}

VirtualHidDevice::~VirtualHidDevice() {
    detach();
    // SDL counts the inits, so this ends only our own use and leaves a manager's running.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void VirtualHidDevice::setButton(int index, bool pressed) {
    if (joystick_)
        SDL_JoystickSetVirtualButton(joystick_, index, pressed ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualHidDevice::detach() {
    if (!joystick_) return;
    // Clearing the handle makes a second detach(), such as the destructor's, and any later
    // setButton() do nothing.
    SDL_JoystickClose(std::exchange(joystick_, nullptr));
    // The index is looked up afresh, since the one from attach() may by now name another device.
    if (const int index = deviceIndexOf(instanceId_); index >= 0) SDL_JoystickDetachVirtual(index);
}

} // namespace kr
