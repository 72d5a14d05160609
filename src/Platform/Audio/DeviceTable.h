#pragma once

#include "Platform/Audio/AudioTypes.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace kr {

// A backend's devices, each with its `id`, and the lock they are read under.
// The backend keeps what it holds beside them under the same lock.
template <class Device> struct DeviceTable {
    mutable std::mutex mutex;
    std::vector<Device> devices;

    // Lock held.
    const Device* find(AudioDeviceID id) const {
        auto found = std::ranges::find(devices, id, &Device::id);
        return found == devices.end() ? nullptr : &*found;
    }
    Device* find(AudioDeviceID id) { return const_cast<Device*>(std::as_const(*this).find(id)); }

    // These take the lock.
    bool contains(AudioDeviceID id) const {
        std::lock_guard lock(mutex);
        return find(id) != nullptr;
    }
    std::vector<AudioDeviceID> ids() const {
        std::lock_guard lock(mutex);
        std::vector<AudioDeviceID> out;
        for (const Device& device : devices)
            out.push_back(device.id);
        return out;
    }
    // What `read` makes of the device; kAudioUnknownDevice when there is none.
    template <class T, class Read> AudioResult<T> read(AudioDeviceID id, Read read) const {
        std::lock_guard lock(mutex);
        const Device* device = find(id);
        if (!device) return std::unexpected(kAudioUnknownDevice);
        return read(*device);
    }
    // For a property the backend does not have: kAudioUnknownProperty for a
    // device it has.
    template <class T> AudioResult<T> unknownProperty(AudioDeviceID id) const {
        return read<T>(id, [](const Device&) -> AudioResult<T> {
            return std::unexpected(kAudioUnknownProperty);
        });
    }
};

} // namespace kr
