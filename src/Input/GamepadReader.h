#pragma once

#include "Platform/Input/HidManager.h"

#include <memory>
#include <set>
#include <string>

namespace kr {

class InputChordMap;
class InputMonitor;

// Game-pad buttons as chord keys: button n is "pad" + n, always in the input
// context "global". While the game pad is the input monitor's watched source
// its buttons are reported there and fire nothing. A device that goes away
// releases every held pad, so no release stays pending. Main thread only.
class GamepadReader {
public:
    // The system's game pads, read on the main queue.
    explicit GamepadReader(std::shared_ptr<InputChordMap> map);
    GamepadReader(std::shared_ptr<InputChordMap> map, std::unique_ptr<HidManager> manager);
    GamepadReader(const GamepadReader&) = delete;
    GamepadReader& operator=(const GamepadReader&) = delete;

    // Set by the application; it outlives the reader.
    InputMonitor* monitor = nullptr;

    // Does nothing once running; a failure is printed and a later call retries.
    void start();
    bool isRunning() const { return isRunning_; }
    // Pad names held now, over all devices.
    const std::set<std::string>& heldPads() const { return heldPads_; }

private:
    void handle(const HidValue& value);
    void handleDeviceAdded(const HidDevice& device);
    void handleDeviceRemoved(const HidDevice& device);
    void releaseAllHeld();

    std::shared_ptr<InputChordMap> map_;
    std::unique_ptr<HidManager> manager_;
    std::set<std::string> heldPads_;
    bool isRunning_ = false;
};

} // namespace kr
