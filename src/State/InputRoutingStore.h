#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Platform/Observable.h"
#include "Platform/UUID.h"
#include "Platform/UserDefaults.h"
#include "State/InputChannelPair.h"
#include "State/InputScene.h"
#include "State/InputStrip.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr {

class DeviceInputCapture;
class InputMatrix;

// The per-channel mix of the enabled input devices, kept in the user
// defaults. One class, two roles: the collection (empty deviceUID) holds the
// enabled devices, one device store per device, and the scenes; a device
// store holds one device's strips and stereo pairs under "inputRouting." and
// its UID. Main thread only.
//
// This form keeps the mix and its records; it writes no gains to the
// captures' matrices yet.
class InputRoutingStore {
public:
    static constexpr const char* kScenesKey = "inputRouting.scenes";
    static constexpr const char* kDeviceKeyPrefix = "inputRouting.";
    static constexpr const char* kDisconnected = "Disconnected — reconnect to restore";
    static constexpr const char* kConnecting = "Connecting input…";

    // Loads the collection record of these defaults.
    explicit InputRoutingStore(UserDefaults& defaults);
    InputRoutingStore(const InputRoutingStore&) = delete;
    InputRoutingStore& operator=(const InputRoutingStore&) = delete;

    // Device store.
    const Observable<std::string>& deviceName() const { return deviceName_; }
    const Observable<std::vector<std::string>>& channelNames() const { return channelNames_; }
    const Observable<std::vector<InputStrip>>& strips() const { return strips_; }
    const Observable<std::vector<InputChannelPair>>& pairs() const { return pairs_; }
    const Observable<std::optional<std::string>>& status() const { return status_; }
    const std::string& deviceUID() const { return deviceUID_; }

    // Both roles: the collection's scenes, or a device's older scenes.
    const Observable<std::vector<InputScene>>& scenes() const { return scenes_; }
    const Observable<std::optional<UUID>>& activeSceneID() const { return activeSceneID_; }

    // Collection.
    using Devices = std::vector<std::shared_ptr<InputRoutingStore>>;
    const Observable<Devices>& devices() const { return devices_; }
    const Observable<std::vector<AudioDeviceInfo>>& availableDevices() const {
        return availableDevices_;
    }
    const Observable<std::vector<std::string>>& enabledUIDs() const { return enabledUIDs_; }
    // Told the whole enabled list whenever the user enables or disables a device.
    std::function<void(const std::vector<std::string>&)> onDeviceSelection;

    // Collection: one new device store per enabled UID (repeats dropped),
    // named after its capture or offered device, with its status line: the
    // error given for it, else "Disconnected — reconnect to restore" without a
    // capture or offered device, "Connecting input…" without a capture. Then
    // the collection record is written.
    void attach(const std::vector<std::shared_ptr<DeviceInputCapture>>& sources,
                const std::vector<AudioDeviceInfo>& available,
                const std::vector<std::string>& enabled,
                const std::map<std::string, std::string>& errors);

    // Device store: binds it to a device and its saved mix, fitted to the
    // channel count (the names given, else the saved strips). The record is
    // rewritten only for a device with a matrix, i.e. one that is captured.
    void attachDevice(const std::string& uid, const std::optional<std::string>& name,
                      const std::optional<std::vector<std::string>>& channelNames,
                      InputMatrix* matrix);

    // Mix edits of a device store; channels count from 0, others are ignored.
    // Members of a pair share gain, mute and solo.
    void setGain(int64_t channel, float gain);
    // Joins two unpaired channels; b takes a's gain, mute and solo.
    void combine(int64_t a, int64_t b);

    // Scenes: "SCENE " and the next number, holding the live mix (of every
    // enabled device, in the collection); it becomes the active scene.
    void addScene();
    // Trimmed and upper-cased; an empty name or unknown id changes nothing.
    void rename(const UUID& id, const std::string& name);

private:
    bool isCollection() const { return deviceUID_.empty(); }
    void save();
    void saveCollection();
    std::vector<InputSceneDevice> deviceSnapshots() const;

    UserDefaults& defaults_;
    Observable<std::string> deviceName_{"—"};
    Observable<std::vector<std::string>> channelNames_;
    Observable<std::vector<InputStrip>> strips_;
    Observable<std::vector<InputScene>> scenes_;
    Observable<std::optional<UUID>> activeSceneID_;
    std::set<UUID> importedSceneIDs_;
    InputMatrix* matrix_ = nullptr;
    std::string deviceUID_;
    Observable<std::vector<InputChannelPair>> pairs_;
    Observable<Devices> devices_;
    Observable<std::vector<AudioDeviceInfo>> availableDevices_;
    Observable<std::vector<std::string>> enabledUIDs_;
    Observable<std::optional<std::string>> status_;
    std::weak_ptr<DeviceInputCapture> capture_;
};

} // namespace kr
