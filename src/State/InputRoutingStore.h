#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UUID.h"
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
// its UID. Main thread only. A device's mix reaches the audio only through
// the target gains of its capture's matrix.
class InputRoutingStore {
public:
    static constexpr const char* kScenesKey = "inputRouting.scenes";
    static constexpr const char* kDeviceKeyPrefix = "inputRouting.";
    static constexpr const char* kDisconnected = "Disconnected — reconnect to restore";
    static constexpr const char* kConnecting = "Connecting input…";

    // Runs work off the main thread.
    using Background = std::function<void(std::function<void()>)>;

    // Loads the collection record of these defaults: at once, or, given a
    // background, there, the scenes arriving later on the main queue (a user
    // may keep a hundred thousand of them). A record that does not decode is
    // copied to a file beside the defaults there, before anything replaces it.
    explicit InputRoutingStore(UserDefaults& defaults, Background background = nullptr);
    InputRoutingStore(const InputRoutingStore&) = delete;
    InputRoutingStore& operator=(const InputRoutingStore&) = delete;

    // Device store.
    const Observable<std::string>& deviceName() const { return deviceName_; }
    const Observable<std::vector<std::string>>& channelNames() const { return channelNames_; }
    const Observable<std::vector<InputStrip>>& strips() const { return strips_; }
    const Observable<std::vector<InputChannelPair>>& pairs() const { return pairs_; }
    const Observable<std::optional<std::string>>& status() const { return status_; }
    const std::string& deviceUID() const { return deviceUID_; }
    // Whether any strip of any device is soloed, as the collection last said.
    const Observable<bool>& globalSolo() const { return globalSolo_; }
    // The device's capture while the engine still holds it.
    std::shared_ptr<DeviceInputCapture> capture() const { return capture_.lock(); }
    // Set by the collection's attach: after every change of this device's mix,
    // and after an exclusive solo.
    std::function<void()> onMixChange;
    std::function<void()> onExclusiveSolo;

    // Both roles: the collection's scenes, or a device's older scenes.
    const Observable<std::vector<InputScene>>& scenes() const { return scenes_; }
    // Collection: true until the scenes loading in the background are there.
    // The devices do not wait for them: attach builds and publishes them as
    // ever, but leaves the collection record alone, and a scene operation runs
    // once the scenes have arrived.
    const Observable<bool>& scenesLoading() const { return scenesLoading_; }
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
    // Ticks each time the collection republishes every device (any mix edit).
    const Observable<uint64_t>& mixChanges() const { return mixChanges_; }

    // Collection: one new device store per enabled UID (repeats dropped),
    // named after its capture or offered device, with its status line: the
    // error given for it, else "Disconnected — reconnect to restore" without a
    // capture or offered device, "Connecting input…" without a capture. The
    // devices' older scenes not yet imported are copied into the collection
    // once, the collection record is written and every device published.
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

    // Collection: enables or disables a device and reports the new list; the
    // devices follow at the next attach.
    void toggleDevice(const std::string& uid);

    // Mix edits of a device store; channels count from 0, others are ignored.
    // Members of a pair share gain, mute and solo. Each edit publishes, saves
    // and calls onMixChange.
    void setGain(int64_t channel, float gain);
    // A pair's balance, else the channel's pan.
    void setPan(int64_t channel, float pan);
    void toggleMute(int64_t channel);
    void toggleSolo(int64_t channel);
    // Solos the channel (both of its pair) and nothing else of this device;
    // then onExclusiveSolo clears the other devices' solos.
    void exclusiveSolo(int64_t channel);
    // Joins two unpaired channels; b takes a's gain, mute and solo.
    void combine(int64_t a, int64_t b);
    // Undoes the channel's pair: its left plays left, its right plays right.
    void split(int64_t channel);
    // The default layout, no pairs; labels and scenes stay.
    void resetMix();

    std::optional<InputChannelPair> pairFor(int64_t channel) const;
    // Every channel but the right members of pairs.
    std::vector<int64_t> displayedChannels() const;
    bool anySolo() const;

    // Scenes: "SCENE " and the next number, holding the live mix (of every
    // enabled device, in the collection); it becomes the active scene.
    void addScene();
    // Trimmed and upper-cased; an empty name or unknown id changes nothing.
    void rename(const UUID& id, const std::string& name);
    // The scene takes the live mix and becomes active; an unknown id changes nothing.
    void overwrite(const UUID& id);
    // Removes every scene with the id; saves even when none had it.
    void deleteScene(const UUID& id);
    // A collection scene with devices rewrites their records, attaches them
    // again (they become the enabled devices) and reports them through
    // onDeviceSelection; any other scene is fitted onto this store's mix.
    void recall(const UUID& id);
    // Whether the live mix differs from the active scene (worked out anew at
    // every call); false without one. An older scene in the collection
    // always differs.
    bool activeSceneModified() const;

private:
    struct DeviceRole {};
    // A device store: its scenes come with its device record.
    InputRoutingStore(UserDefaults& defaults, DeviceRole);

    bool isCollection() const { return deviceUID_.empty(); }
    // Takes the collection record as read: nothing when it was absent or did
    // not decode. Runs what waited for the scenes.
    void scenesLoaded(std::optional<std::vector<InputScene>> scenes,
                      std::optional<UUID> activeSceneID, const std::vector<UUID>& imported);
    // True when the operation waits for the scenes still loading.
    bool waitsForScenes(std::function<void()> operation);
    // Writes this device's gains (silencing unsoloed channels when a solo is
    // on) into its matrix while its capture lives.
    void publish(std::optional<bool> globalSolo);
    void publishAll();
    template <class Change> void edit(int64_t channel, Change change);
    void mixChanged();
    // Whether it imported any.
    bool importLegacyScenes();
    void save();
    void saveCollection();
    std::vector<InputSceneDevice> deviceSnapshots() const;
    const InputScene* findScene(const std::optional<UUID>& id) const;
    void recallDevices(const InputScene& scene);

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
    Observable<bool> globalSolo_{false};
    Observable<uint64_t> mixChanges_{0};
    Observable<bool> scenesLoading_{false};
    std::vector<std::function<void()>> waitingForScenes_;
    // Whether an attach ran while the scenes loaded: its import and write follow them.
    bool attachedWhileLoading_ = false;
    // Whether the stored collection record holds what this store does (it
    // decoded, or was written since); an attach then leaves it as it is.
    bool collectionStored_ = false;
    // The stored record did not decode and could not be kept aside: this run
    // never writes over it.
    bool leaveRecordAlone_ = false;
    // The callbacks one store installs in another hold this weakly.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace kr
