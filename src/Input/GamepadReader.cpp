/*
 * Reads HID button events and turns them into chord keys named "pad" plus the button's number. A
 * button goes either to the input monitor, while the joystick is its watched source, or to the
 * chord map, where a press looks for a "global" binding. The names of held pads are tracked in
 * both cases, so that a removed device can have its releases delivered.
 */
#include "Input/GamepadReader.h"

#include "Input/InputChordMap.h"
#include "Input/InputLog.h"
#include "Input/InputMonitor.h"
#include "Platform/Queues/MainQueue.h"

#include <chrono>
#include <cstdio>

namespace kr {

namespace {

std::string productName(const HidDevice& device) {
    return device.product.value_or("<unknown>");
}

} // namespace

GamepadReader::GamepadReader(std::shared_ptr<InputChordMap> map)
    : GamepadReader(std::move(map), HidManager::system(MainQueue::main())) {
}

GamepadReader::GamepadReader(std::shared_ptr<InputChordMap> map,
                             std::unique_ptr<HidManager> manager)
    : map_(std::move(map)), manager_(std::move(manager)) {
}

void GamepadReader::start() {
    if (isRunning_) return;
    auto opened = manager_->open({
        .value = [this](const HidValue& value) { handle(value); },
        .deviceAdded = [this](const HidDevice& device) { handleDeviceAdded(device); },
        .deviceRemoved = [this](const HidDevice& device) { handleDeviceRemoved(device); },
    });
    if (!opened) return printInputLine("GamepadReader: " + opened.error());
    isRunning_ = true;
    printInputLine("GamepadReader: started, listening for HID gamepad/joystick devices");
}

void GamepadReader::handle(const HidValue& value) {
    // Button usages count from 1, so usage 3 becomes "pad3"; axes and other usage pages end here.
    if (value.usagePage != HidManager::kButtonUsagePage || value.usage == 0) return;
    const bool pressed = value.integerValue != 0;
    const std::string pad = "pad" + std::to_string(value.usage);
    if (pressed) {
        heldPads_.insert(pad);
    } else {
        heldPads_.erase(pad);
    }
    if (monitor && monitor->monitoredSource.get() == BindingSource::joystick) {
        monitor->pushJoystick(
            {.pad = pad, .pressed = pressed, .timestamp = std::chrono::system_clock::now()});
        return;
    }
    if (pressed) {
        map_->keyDown(pad, "global");
    } else {
        map_->keyUp(pad);
    }
}

void GamepadReader::handleDeviceAdded(const HidDevice& device) {
    // Even eight hex digits for each id need 7 + 8 + 7 + 8 characters and a terminator, 31 in all.
    char ids[32];
    std::snprintf(ids, sizeof ids, " vid=0x%04X pid=0x%04X",
                  static_cast<unsigned>(device.vendorId.value_or(0)),
                  static_cast<unsigned>(device.productId.value_or(0)));
    printInputLine("GamepadReader: + " + productName(device) + ids);
}

void GamepadReader::handleDeviceRemoved(const HidDevice& device) {
    printInputLine("GamepadReader: - " + productName(device));
    releaseAllHeld();
}

void GamepadReader::releaseAllHeld() {
    // The set is emptied before the loop because keyUp runs release actions, which could lead back
    // here. Pads are not stored by device, so one removal releases them all.
    const auto held = std::exchange(heldPads_, {});
    for (const auto& pad : held)
        map_->keyUp(pad);
}

} // namespace kr
