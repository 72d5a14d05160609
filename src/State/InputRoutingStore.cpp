/*
 * Keeps the input mix of several devices and turns it into left and right gains for their capture
 * matrices. One class plays two roles: a collection owns the scenes and one child store per
 * enabled device, and each child holds that device's strips and pairs. An edit on a child
 * publishes its gains, saves its record and calls back to the collection, which publishes again
 * with solo judged across the devices. The collection's scenes may load in the background; until
 * they arrive, scene operations wait in a queue and the collection is not saved.
 */
#include "State/InputRoutingStore.h"

#include "Audio/DeviceInputCapture.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/JsonCoding.h"
#include "State/JsonFields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <expected>
#include <iterator>
#include <unicode/unistr.h>
#include <utility>

namespace kr {
namespace {

using jsonfields::Field;

// The record of one device, under "inputRouting." and its UID.
struct DeviceRecord {
    std::vector<InputStrip> strips;
    std::vector<InputScene> scenes;
    std::optional<UUID> activeSceneID;
    // Optional, as is the name: a record without them still decodes and then means no pairs and,
    // where the system offers no name either, the UID as name.
    std::optional<std::vector<InputChannelPair>> pairs;
    std::optional<std::string> name;
};

// The collection's record, under "inputRouting.scenes".
struct CollectionRecord {
    std::vector<InputScene> scenes;
    std::optional<UUID> activeSceneID;
    // IDs of device scenes already brought into the collection. They stay here after the copy is
    // deleted, which keeps importLegacyScenes from bringing it back.
    std::optional<std::vector<UUID>> importedSceneIDs;
};

const auto kDeviceRecordFields =
    std::make_tuple(Field{"strips", &DeviceRecord::strips}, Field{"scenes", &DeviceRecord::scenes},
                    Field{"activeSceneID", &DeviceRecord::activeSceneID},
                    Field{"pairs", &DeviceRecord::pairs}, Field{"name", &DeviceRecord::name});
const auto kCollectionFields =
    std::make_tuple(Field{"scenes", &CollectionRecord::scenes},
                    Field{"activeSceneID", &CollectionRecord::activeSceneID},
                    Field{"importedSceneIDs", &CollectionRecord::importedSceneIDs});

// Decoded where the defaults keep it: a store may hold a hundred thousand scenes.
template <class Record, class Fields>
std::expected<Record, std::string> decodeRecord(const nlohmann::json& stored,
                                                const Fields& fields) {
    // The exception becomes a message, so that one caller can ignore the record and another can
    // report why it was kept aside.
    try {
        return jsonfields::readFields<Record>(stored, fields);
    } catch (const std::exception& failure) {
        return std::unexpected(failure.what());
    }
}

// A record that is absent or does not decode counts as none.
template <class Record, class Fields>
std::optional<Record> read(const UserDefaults& defaults, const std::string& key,
                           const Fields& fields) {
    const auto stored = defaults.shared(key);
    if (!stored) return std::nullopt;
    // The failure is dropped silently and the stored value stays untouched, which suits callers
    // that merely look.
    auto record = decodeRecord<Record>(*stored, fields);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// A record as start-up or an attach finds it.
template <class Record> struct Loaded {
    // Empty both for an absent record and for one that did not decode; the flag below tells the
    // two apart.
    std::optional<Record> record;
    bool undecodable = false;
    // It did not decode and could not be kept aside: it must not be written over.
    bool leaveAlone = false;
};

// What a line says follows keeping an undecodable record, or failing to.
struct KeptOutcome {
    const char* kept;
    const char* leftAlone;
};
constexpr KeptOutcome kScenesOutcome{"started with no scenes", "saves no scenes"};
constexpr KeptOutcome kDeviceOutcome{"started the device with its default mix",
                                     "saves no mix for this device"};

// A key as a file name: a device's UID may hold any byte.
std::string fileNameOf(const std::string& key) {
    // A key "inputRouting.AB:1/2" becomes "inputRouting.AB_1_2". Keys that differ in replaced
    // bytes alone, or after byte 120, share a name. The cast to unsigned char matters because
    // isalnum is undefined for negative values.
    std::string name = key.substr(0, 120);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return name;
}

// A record that does not decode holds the user's work (a hand edit, another
// version's form): a copy goes to a numbered file beside the defaults before
// anything replaces it. Returns whether it was kept.
bool keepUndecodable(const UserDefaults& defaults, const std::string& key,
                     const nlohmann::json& stored, const std::string& problem,
                     const KeptOutcome& outcome) {
    std::string text;
    appendPrettyJson(text, stored, 0);
    text += "\n";
    const auto kept =
        writeNumberedFile(defaults.file().parent_path(), fileNameOf(key) + ".corrupt", "", text);
    const std::string said = kept ? "kept it as " + kept->string() + " and " + outcome.kept
                                  : "could not keep it: " + kept.error() +
                                        "; left it as it is and " + outcome.leftAlone +
                                        " until the next start";
    std::printf("InputRouting: \"%s\" in %s does not decode: %s; %s\n", key.c_str(),
                defaults.file().c_str(), problem.c_str(), said.c_str());
    return kept.has_value();
}

// The reading used before a record may be replaced: it ends in a decoded record, in none with a
// copy on disk, or in none with a warning not to write.
template <class Record, class Fields>
Loaded<Record> readKeepingUndecodable(const UserDefaults& defaults, const std::string& key,
                                      const Fields& fields, const KeptOutcome& outcome) {
    const auto stored = defaults.shared(key);
    // Nothing stored leaves both flags false, so the caller is free to write a first record.
    if (!stored) return {};
    auto record = decodeRecord<Record>(*stored, fields);
    if (record) return {std::move(*record)};
    return {std::nullopt, true, !keepUndecodable(defaults, key, *stored, record.error(), outcome)};
}

Loaded<CollectionRecord> readCollection(const UserDefaults& defaults) {
    return readKeepingUndecodable<CollectionRecord>(defaults, InputRoutingStore::kScenesKey,
                                                    kCollectionFields, kScenesOutcome);
}

// A record holding a number JSON cannot carry is not written; nor is one the
// defaults hold already, which would rewrite their whole file for nothing.
// Returns whether the defaults hold the record.
template <class Record, class Fields>
bool write(UserDefaults& defaults, const std::string& key, const Record& record,
           const Fields& fields) {
    try {
        auto json = jsonfields::writeFields(record, fields);
        jsonfields::requireFinite(json);
        if (!defaults.holds(key, json)) defaults.setJSON(key, std::move(json));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A device's record key; none for a UID that would land on the collection's
// key, whose device then keeps its mix in memory only.
std::optional<std::string> deviceKey(const std::string& uid) {
    // The UID "scenes" would give "inputRouting.scenes", and saving that device would replace the
    // user's scene collection.
    std::string key = InputRoutingStore::kDeviceKeyPrefix + uid;
    if (key == InputRoutingStore::kScenesKey) return std::nullopt;
    return key;
}

// Reads without keeping anything aside or removing it, so taking a snapshot has no effect on the
// defaults.
std::optional<DeviceRecord> loadDevice(const UserDefaults& defaults, const std::string& uid) {
    const auto key = deviceKey(uid);
    if (!key) return std::nullopt;
    return read<DeviceRecord>(defaults, *key, kDeviceRecordFields);
}

// A device's record before anything writes it; one that does not decode is
// kept aside and removed, so that a later attach neither keeps it again nor
// finds it.
Loaded<DeviceRecord> takeDevice(UserDefaults& defaults, const std::string& uid) {
    const auto key = deviceKey(uid);
    if (!key) return {};
    auto loaded =
        readKeepingUndecodable<DeviceRecord>(defaults, *key, kDeviceRecordFields, kDeviceOutcome);
    // If the copy failed the record stays, and the caller has to honour leaveAlone by not saving
    // over it.
    if (loaded.undecodable && !loaded.leaveAlone) defaults.remove(*key);
    return loaded;
}

// Exactly `count` strips: the saved ones first, then the default layout (a
// mono device centred; channels 1 and 2 left and right; further ones muted).
std::vector<InputStrip> fit(std::vector<InputStrip> strips, size_t count) {
    // With one saved strip and a count of 3, strip 0 is the saved one, strip 1 is panned right and
    // strip 2 is centred and muted.
    for (size_t i = strips.size(); i < count; ++i) {
        InputStrip strip;
        if (count > 1) {
            strip.pan = i == 0 ? -1.0f : i == 1 ? 1.0f : 0.0f;
            strip.mute = i >= 2;
        }
        strips.push_back(strip);
    }
    // Drops surplus strips when the device now has fewer channels than were saved.
    strips.resize(count);
    return strips;
}

// The pairs that name two different free channels below count; their balances
// were made legal when read.
std::vector<InputChannelPair> validPairs(const std::vector<InputChannelPair>& pairs,
                                         int64_t count) {
    // Earlier pairs win. With 4 channels, (0,1), (1,2), (2,3) keeps (0,1) and (2,3): the middle
    // one is refused because 1 is taken, which leaves 2 free. The rest of the code relies on a
    // channel being in at most one pair.
    std::vector<InputChannelPair> kept;
    const auto taken = [&](int64_t channel) {
        return std::any_of(kept.begin(), kept.end(), [&](const InputChannelPair& p) {
            return p.left == channel || p.right == channel;
        });
    };
    for (const auto& pair : pairs) {
        const bool inRange = pair.left >= 0 && pair.left < count && pair.right >= 0 &&
                             pair.right < count && pair.left != pair.right;
        if (inRange && !taken(pair.left) && !taken(pair.right)) kept.push_back(pair);
    }
    return kept;
}

// ICU handles the whole of Unicode, where a bytewise toupper would miss accented letters; the
// result can be longer than the input, as "straße" becomes "STRASSE".
std::string trimmedUpperCase(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).trim().toUpper().toUTF8String(out);
    return out;
}

} // namespace

// Builds the collection. Without a background runner the scenes are read before the constructor
// returns; with one, the store is usable at once and scenesLoaded completes it later on the main
// queue.
InputRoutingStore::InputRoutingStore(UserDefaults& defaults, Background background)
    : defaults_(defaults) {
    const auto loaded = [](InputRoutingStore& store, Loaded<CollectionRecord> collection) {
        // Set before scenesLoaded, which may save and must then already know that the stored
        // record is not to be replaced.
        store.leaveRecordAlone_ = collection.leaveAlone;
        auto& record = collection.record;
        if (!record) return store.scenesLoaded(std::nullopt, std::nullopt, {});
        store.scenesLoaded(std::move(record->scenes), record->activeSceneID,
                           record->importedSceneIDs.value_or(std::vector<UUID>{}));
    };
    if (!background) {
        loaded(*this, readCollection(defaults_));
        return;
    }
    // Raised before the job is handed over, so that operations arriving from now on are queued and
    // saveCollection holds back.
    scenesLoading_ = true;
    // The job itself uses just the defaults, which must outlive it. The store is touched in the
    // posted step alone, after the weak token shows that it still exists.
    background([this, &defaults, loaded, alive = std::weak_ptr<int>(lifetime_)] {
        auto collection = readCollection(defaults);
        MainQueue::main().post([this, loaded, alive, collection = std::move(collection)]() mutable {
            if (alive.lock()) loaded(*this, std::move(collection));
        });
    });
}

// Builds the store of one device, still empty; attachDevice fills it from the record and the
// capture.
InputRoutingStore::InputRoutingStore(UserDefaults& defaults, DeviceRole) : defaults_(defaults) {
}

// Takes over what was read and then catches up on what had to wait. Members are filled first, so
// the import and the queued operations below see the loaded scenes.
void InputRoutingStore::scenesLoaded(std::optional<std::vector<InputScene>> scenes,
                                     std::optional<UUID> activeSceneID,
                                     const std::vector<UUID>& imported) {
    // False when there was no usable record, which makes the next attach or device toggle write
    // one.
    collectionStored_ = scenes.has_value();
    if (scenes) scenes_ = std::move(*scenes);
    activeSceneID_ = activeSceneID;
    importedSceneIDs_.insert(imported.begin(), imported.end());
    // Cleared before the steps below: saveCollection refuses to write while it is set, and the
    // waiting operations would queue themselves again.
    scenesLoading_ = false;
    // An attach during loading could not tell which older scenes were new, so its import and first
    // save happen here.
    if (std::exchange(attachedWhileLoading_, false)) {
        if (importLegacyScenes() || !collectionStored_) saveCollection();
    }
    // The queue is moved out of the member first, so the loop does not walk a list that an
    // operation could change.
    for (auto& operation : std::exchange(waitingForScenes_, {}))
        operation();
}

// True means the operation was queued and the caller must return at once. With three stored
// scenes, two calls to addScene during loading later give SCENE 4 and SCENE 5, in the order they
// were asked for.
bool InputRoutingStore::waitsForScenes(std::function<void()> operation) {
    if (!scenesLoading_.get()) return false;
    waitingForScenes_.push_back(std::move(operation));
    return true;
}

// Replaces the whole set of device stores with new ones read back from their records. Mixes
// survive because edits save as they happen; a device whose record may not be written starts again
// from what can be read.
void InputRoutingStore::attach(const std::vector<std::shared_ptr<DeviceInputCapture>>& sources,
                               const std::vector<AudioDeviceInfo>& available,
                               const std::vector<std::string>& enabled,
                               const std::map<std::string, std::string>& errors) {
    std::vector<AudioDeviceInfo> inputs;
    std::copy_if(available.begin(), available.end(), std::back_inserter(inputs),
                 [](const AudioDeviceInfo& device) { return device.hasInput; });
    availableDevices_ = inputs;
    // Repeated UIDs are dropped and the first position kept: A, B, A gives A, B. Two stores for
    // one device would write the same record.
    std::vector<std::string> uids;
    for (const auto& uid : enabled)
        if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
    enabledUIDs_ = uids;

    Devices stores;
    for (const auto& uid : uids) {
        auto store =
            std::shared_ptr<InputRoutingStore>(new InputRoutingStore(defaults_, DeviceRole{}));
        // Entries of sources may be null and are skipped.
        const auto capture = std::find_if(sources.begin(), sources.end(), [&](const auto& source) {
            return source && source->device().uid == uid;
        });
        const auto info = std::find_if(inputs.begin(), inputs.end(),
                                       [&](const AudioDeviceInfo& d) { return d.uid == uid; });
        const bool captured = capture != sources.end();
        const bool offered = info != inputs.end();
        if (captured) store->capture_ = *capture;
        // A reported error is shown even if a capture exists. Without one, an uncaptured device
        // reads as connecting when the system offers it and as disconnected when it does not.
        if (const auto error = errors.find(uid); error != errors.end())
            store->status_ = error->second;
        else if (!captured)
            store->status_ = std::string(offered ? kConnecting : kDisconnected);
        // The matrix pointer leads into the capture, which the store holds weakly; publish
        // therefore locks the capture before using it.
        store->attachDevice(uid, offered ? std::optional(info->name) : std::nullopt,
                            captured ? std::optional((*capture)->channelNames()) : std::nullopt,
                            captured ? &(*capture)->matrix() : nullptr);
        // Someone else may hold the child longer than the collection lives, so its hooks check
        // this token before touching the collection.
        const std::weak_ptr<int> collection = lifetime_;
        store->onMixChange = [this, collection] {
            if (collection.lock()) publishAll();
        };
        // Runs after the chosen device has set its own solos and clears those of the others. The
        // chosen store is captured as a raw pointer, used for comparison only, because a shared
        // one would make the store own itself through its hook.
        store->onExclusiveSolo = [this, collection, device = std::weak_ptr<int>(store->lifetime_),
                                  chosen = store.get()] {
            if (!collection.lock() || !device.lock()) return;
            for (const auto& other : devices_.get()) {
                if (other.get() == chosen) continue;
                auto strips = other->strips_.get();
                for (auto& strip : strips)
                    strip.solo = false;
                other->strips_ = std::move(strips);
                // Saved directly rather than through mixChanged, which would publish the devices
                // once more for each store; the single publishAll below covers them.
                other->save();
            }
            publishAll();
        };
        stores.push_back(std::move(store));
    }
    // Must come before the import, which walks devices_, and before publishAll.
    devices_ = std::move(stores);
    // The scenes a user keeps may be many: their record is written only when it changes.
    if (scenesLoading_.get())
        attachedWhileLoading_ = true;
    else if (importLegacyScenes() || !collectionStored_)
        saveCollection();
    // attachDevice judged solo by each device alone; this pass applies a solo on one device to the
    // others.
    publishAll();
}

// Each older per-device scene joins the collection once, named after its
// device, even when several devices carry it or the copy was deleted since.
bool InputRoutingStore::importLegacyScenes() {
    std::vector<InputScene> imported;
    for (const auto& device : devices_.get()) {
        for (const auto& scene : device->scenes_.get()) {
            // Inserting claims the ID, so a scene carried by two devices is taken from the first
            // one in the list.
            if (!importedSceneIDs_.insert(scene.id).second) continue;
            // Gives the imported scene a device list of one. Recalling it therefore goes through
            // recallDevices and leaves that device as the sole enabled one.
            const InputSceneDevice share{device->deviceUID_, device->deviceName_.get(),
                                         scene.strips,
                                         scene.pairs.value_or(std::vector<InputChannelPair>{})};
            imported.push_back({scene.id, device->deviceName_.get() + " · " + scene.name,
                                scene.strips, scene.pairs, std::vector{share}});
        }
    }
    // False tells the caller that the collection did not change and needs no save on this account.
    if (imported.empty()) return false;
    auto scenes = scenes_.get();
    std::move(imported.begin(), imported.end(), std::back_inserter(scenes));
    scenes_ = std::move(scenes);
    return true;
}

// Works in two passes, since whether anything is soloed must be known for the whole set before a
// single device is published. With a solo on device A and none on B, B is published with soloing
// on and falls silent.
void InputRoutingStore::publishAll() {
    mixChanges_ = mixChanges_.get() + 1;
    const auto& stores = devices_.get();
    const bool any = std::any_of(stores.begin(), stores.end(),
                                 [](const auto& store) { return store->anySolo(); });
    for (const auto& store : stores) {
        store->globalSolo_ = any;
        store->publish(any);
    }
}

// Changes the list of enabled UIDs and reports it; the stores themselves stay as they are until
// the next attach.
void InputRoutingStore::toggleDevice(const std::string& uid) {
    auto uids = enabledUIDs_.get();
    // Nothing erased means the device was off, so it is added at the end.
    if (std::erase(uids, uid) == 0) uids.push_back(uid);
    enabledUIDs_ = uids;
    // The record holds no device list.
    if (!collectionStored_) saveCollection();
    if (onDeviceSelection) onDeviceSelection(uids);
}

// Fills a device store from its record and, when it is captured, from the capture's channels. The
// record has to be read before the save at the end replaces it.
void InputRoutingStore::attachDevice(const std::string& uid, const std::optional<std::string>& name,
                                     const std::optional<std::vector<std::string>>& channelNames,
                                     InputMatrix* matrix) {
    matrix_ = matrix;
    deviceUID_ = uid;
    const auto [record, undecodable, leaveAlone] = takeDevice(defaults_, uid);
    leaveRecordAlone_ = leaveAlone;
    // The name the system offers now comes first, then the one saved last time, then the UID.
    deviceName_ = name ? *name : record && record->name ? *record->name : uid;
    // A running capture decides the channel count. Without one the saved strips are shown, and a
    // device seen for the first time has none.
    const size_t count = channelNames ? channelNames->size() : record ? record->strips.size() : 0;
    std::vector<std::string> labels;
    if (channelNames) labels = *channelNames;
    // Adds labels just when there are no channel names: two saved strips of an unplugged device
    // become IN 1 and IN 2.
    for (size_t i = labels.size(); i < count; ++i)
        labels.push_back("IN " + std::to_string(i + 1));
    channelNames_ = labels;
    strips_ = fit(record ? record->strips : std::vector<InputStrip>{}, count);
    pairs_ = validPairs(record && record->pairs ? *record->pairs : std::vector<InputChannelPair>{},
                        static_cast<int64_t>(count));
    scenes_ = record ? record->scenes : std::vector<InputScene>{};
    activeSceneID_ = record ? record->activeSceneID : std::nullopt;
    publish(std::nullopt);
    // Without a capture nothing is written; otherwise an unknown device that is not plugged in
    // would get a record with zero strips.
    if (matrix_) save();
}

// Turns strips and pairs into one left and one right gain per channel. The argument says whether a
// solo is on anywhere; without it, this store's own strips decide.
void InputRoutingStore::publish(std::optional<bool> globalSolo) {
    const bool soloing = globalSolo.value_or(anySolo());
    const auto& strips = strips_.get();
    // Channels start at zero, so the ones skipped below are silent instead of keeping an earlier
    // gain.
    std::vector<float> left(strips.size(), 0.0f);
    std::vector<float> right(strips.size(), 0.0f);
    for (int64_t i = 0; i < std::ssize(strips); ++i) {
        const InputStrip& strip = strips[i];
        // Mute wins over solo: a strip with both set stays silent.
        if (strip.mute || (soloing && !strip.solo)) continue;
        const auto pair = pairFor(i);
        // Paired channels follow the pair's balance; their own pans wait.
        if (!pair) {
            // Panning turns down the far side and leaves the near one alone. Gain 1 with pan 0.5
            // gives left 0.5 and right 1; centred, both sides get the full gain.
            left[i] = strip.gain * (1.0f - std::max(strip.pan, 0.0f));
            right[i] = strip.gain * (1.0f + std::min(strip.pan, 0.0f));
        } else if (pair->left == i) {
            // The left member feeds the left output alone and the right member the right one. A
            // balance of -0.5 keeps left at full gain and halves right.
            left[i] = strip.gain * (1.0f - std::max(pair->balance, 0.0f));
        } else {
            right[i] = strip.gain * (1.0f + std::min(pair->balance, 0.0f));
        }
    }
    // The matrix dies with its capture.
    if (const auto capture = capture_.lock(); capture && matrix_) matrix_->setTargets(left, right);
}

// The common end of mix and scene edits. The first publish knows this store's solos only; in a
// device store the hook then lets the collection publish again with the solos of the other
// devices.
void InputRoutingStore::mixChanged() {
    publish(std::nullopt);
    save();
    if (onMixChange) onMixChange();
}

// Applies a change to one strip, ignoring a channel out of range, and keeps paired channels alike.
template <class Change> void InputRoutingStore::edit(int64_t channel, Change change) {
    auto strips = strips_.get();
    if (channel < 0 || channel >= std::ssize(strips)) return;
    InputStrip changed = strips[channel];
    change(changed);
    // Gain, mute and solo go to both members, so toggling mute on either one sets both to the same
    // state. The pan is left out, because a pair is steered by its balance.
    if (const auto pair = pairFor(channel)) {
        for (const int64_t member : {pair->left, pair->right}) {
            strips[member].gain = changed.gain;
            strips[member].mute = changed.mute;
            strips[member].solo = changed.solo;
        }
    } else {
        strips[channel] = changed;
    }
    strips_ = std::move(strips);
    mixChanged();
}

void InputRoutingStore::setGain(int64_t channel, float gain) {
    edit(channel, [gain](InputStrip& strip) { strip.gain = legalGain(gain); });
}

void InputRoutingStore::setPan(int64_t channel, float pan) {
    const float value = legalPan(pan);
    // For a paired channel the value becomes the pair's balance. Comparing whole pairs finds the
    // right entry, since no two pairs share a channel.
    if (const auto pair = pairFor(channel)) {
        auto pairs = pairs_.get();
        for (auto& p : pairs)
            if (p == *pair) {
                p.balance = value;
                break;
            }
        pairs_ = std::move(pairs);
        mixChanged();
        return;
    }
    edit(channel, [value](InputStrip& strip) { strip.pan = value; });
}

void InputRoutingStore::toggleMute(int64_t channel) {
    edit(channel, [](InputStrip& strip) { strip.mute = !strip.mute; });
}

// Leaves other solos on, so several channels can be soloed together; exclusiveSolo is the one that
// clears them.
void InputRoutingStore::toggleSolo(int64_t channel) {
    edit(channel, [](InputStrip& strip) { strip.solo = !strip.solo; });
}

// Solos one channel, or both members of its pair, and unsolos the rest. Calling it again on the
// same channel changes nothing, as it sets the solo rather than toggling it.
void InputRoutingStore::exclusiveSolo(int64_t channel) {
    auto strips = strips_.get();
    if (channel < 0 || channel >= std::ssize(strips)) return;
    const auto pair = pairFor(channel);
    for (int64_t i = 0; i < std::ssize(strips); ++i)
        strips[i].solo = i == channel || (pair && (i == pair->left || i == pair->right));
    strips_ = std::move(strips);
    mixChanged();
    // Called after this store has been saved and published; the collection then clears the solos
    // of its other devices.
    if (onExclusiveSolo) onExclusiveSolo();
}

// Joins two channels, with a as the left one. Refusing a channel that is already paired keeps the
// rule that pairFor, edit and split depend on: a channel belongs to one pair at most.
void InputRoutingStore::combine(int64_t a, int64_t b) {
    const int64_t count = std::ssize(strips_.get());
    if (a == b || a < 0 || b < 0 || a >= count || b >= count || pairFor(a) || pairFor(b)) return;
    auto pairs = pairs_.get();
    pairs.push_back({a, b, 0.0f});
    pairs_ = std::move(pairs);
    auto strips = strips_.get();
    // The right channel takes over the left one's settings, so the pair starts out alike, as edit
    // later keeps it.
    strips[b].gain = strips[a].gain;
    strips[b].mute = strips[a].mute;
    strips[b].solo = strips[a].solo;
    strips_ = std::move(strips);
    mixChanged();
}

void InputRoutingStore::split(int64_t channel) {
    const auto pair = pairFor(channel);
    if (!pair) return;
    auto strips = strips_.get();
    // Hard left and hard right sound the same as the pair did at balance 0: the left channel gets
    // its full gain on the left and 0 on the right. Any other balance is given up.
    strips[pair->left].pan = -1.0f;
    strips[pair->right].pan = 1.0f;
    strips_ = std::move(strips);
    auto pairs = pairs_.get();
    // The left channel is enough to identify the pair, since it cannot be in a second one.
    std::erase_if(pairs, [&](const InputChannelPair& p) { return p.left == pair->left; });
    pairs_ = std::move(pairs);
    mixChanged();
}

// An empty list makes fit build the default layout for the present number of channels. Scenes and
// the active scene stay, so activeSceneModified can report a difference afterwards.
void InputRoutingStore::resetMix() {
    strips_ = fit({}, strips_.get().size());
    pairs_ = std::vector<InputChannelPair>{};
    mixChanged();
}

// Returns a copy, which stays valid when the caller goes on to replace pairs_.
std::optional<InputChannelPair> InputRoutingStore::pairFor(int64_t channel) const {
    const auto& pairs = pairs_.get();
    const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const InputChannelPair& p) {
        return p.left == channel || p.right == channel;
    });
    if (pair == pairs.end()) return std::nullopt;
    return *pair;
}

// A pair is represented by its left channel: four channels with the pair (0,1) give 0, 2, 3.
std::vector<int64_t> InputRoutingStore::displayedChannels() const {
    std::vector<int64_t> channels;
    for (int64_t c = 0; c < std::ssize(strips_.get()); ++c) {
        const bool rightMember =
            std::any_of(pairs_.get().begin(), pairs_.get().end(),
                        [&](const InputChannelPair& p) { return p.right == c; });
        if (!rightMember) channels.push_back(c);
    }
    return channels;
}

// A soloed strip counts even while muted, and so still silences the strips that are not soloed.
bool InputRoutingStore::anySolo() const {
    return std::any_of(strips_.get().begin(), strips_.get().end(),
                       [](const InputStrip& strip) { return strip.solo; });
}

void InputRoutingStore::addScene() {
    if (waitsForScenes([this] { addScene(); })) return;
    auto scenes = scenes_.get();
    // Numbered by the present count, so a name can come up again after a deletion; scenes are told
    // apart by their ID.
    InputScene scene{UUID::random(), "SCENE " + std::to_string(scenes.size() + 1), strips_.get(),
                     pairs_.get(), std::nullopt};
    // A collection's scene stores the mix of the enabled devices, which is what recallDevices
    // later restores.
    if (isCollection()) scene.devices = deviceSnapshots();
    const UUID id = scene.id;
    scenes.push_back(std::move(scene));
    scenes_ = std::move(scenes);
    activeSceneID_ = id;
    mixChanged();
}

// Stores the name trimmed and in upper case. A name that is blank after trimming, or an unknown
// ID, leaves the scenes unchanged.
void InputRoutingStore::rename(const UUID& id, const std::string& name) {
    if (waitsForScenes([this, id, name] { rename(id, name); })) return;
    const std::string trimmed = trimmedUpperCase(name);
    if (trimmed.empty()) return;
    auto scenes = scenes_.get();
    const auto scene =
        std::find_if(scenes.begin(), scenes.end(), [&](const InputScene& s) { return s.id == id; });
    if (scene == scenes.end()) return;
    scene->name = trimmed;
    scenes_ = std::move(scenes);
    mixChanged();
}

// The pointer leads into scenes_ and is good only until that list is replaced.
const InputScene* InputRoutingStore::findScene(const std::optional<UUID>& id) const {
    if (!id) return nullptr;
    const auto& scenes = scenes_.get();
    const auto scene = std::find_if(scenes.begin(), scenes.end(),
                                    [&](const InputScene& s) { return s.id == *id; });
    return scene == scenes.end() ? nullptr : &*scene;
}

// Puts the present mix into an existing scene, which keeps its ID, name and place in the list, and
// makes it the active one.
void InputRoutingStore::overwrite(const UUID& id) {
    if (waitsForScenes([this, id] { overwrite(id); })) return;
    auto scenes = scenes_.get();
    auto scene =
        std::find_if(scenes.begin(), scenes.end(), [&](const InputScene& s) { return s.id == id; });
    if (scene == scenes.end()) return;
    scene->strips = strips_.get();
    scene->pairs = pairs_.get();
    scene->devices = isCollection() ? std::optional(deviceSnapshots()) : std::nullopt;
    scenes_ = std::move(scenes);
    activeSceneID_ = id;
    mixChanged();
}

// The ID stays among the imported ones, so deleting a copy of a device's older scene is lasting.
void InputRoutingStore::deleteScene(const UUID& id) {
    if (waitsForScenes([this, id] { deleteScene(id); })) return;
    auto scenes = scenes_.get();
    std::erase_if(scenes, [&](const InputScene& s) { return s.id == id; });
    scenes_ = std::move(scenes);
    if (activeSceneID_.get() == id) activeSceneID_ = std::nullopt;
    mixChanged();
}

void InputRoutingStore::recall(const UUID& id) {
    if (waitsForScenes([this, id] { recall(id); })) return;
    const InputScene* found = findScene(id);
    if (!found) return;
    // A copy, because attach may import scenes and replace the list while recallDevices still
    // reads this one.
    const InputScene scene = *found;
    // A scene without a device list is applied to this store's own strips instead.
    if (isCollection() && scene.devices) {
        recallDevices(scene);
        return;
    }
    const size_t count = strips_.get().size();
    // The scene may come from a time with another channel count: missing strips get the default
    // layout, and pairs beyond the count are dropped.
    strips_ = fit(scene.strips, count);
    pairs_ = validPairs(scene.pairs.value_or(std::vector<InputChannelPair>{}),
                        static_cast<int64_t>(count));
    activeSceneID_ = id;
    mixChanged();
}

// Each device's record takes the scene's mix and keeps its own older scenes;
// the devices are then attached from those records.
void InputRoutingStore::recallDevices(const InputScene& scene) {
    std::vector<std::string> uids;
    for (const auto& device : *scene.devices) {
        uids.push_back(device.uid);
        const auto key = deviceKey(device.uid);
        // Such a device has no record to write but is still enabled and attached.
        if (!key) continue;
        // Called before the write, so that a record which does not decode is first copied aside,
        // and so that the device's own scenes can be carried over.
        const auto [previous, undecodable, leaveAlone] = takeDevice(defaults_, device.uid);
        if (leaveAlone) continue;
        // Has to precede attach, since the new device stores take their mix from these records.
        write(defaults_, *key,
              DeviceRecord{device.strips, previous ? previous->scenes : std::vector<InputScene>{},
                           previous ? previous->activeSceneID : std::nullopt, device.pairs,
                           device.name},
              kDeviceRecordFields);
    }
    activeSceneID_ = scene.id;
    std::vector<std::shared_ptr<DeviceInputCapture>> sources;
    // Holding the captures here keeps them alive while attach replaces the stores, so running
    // devices are picked up again.
    for (const auto& store : devices_.get())
        if (auto capture = store->capture()) sources.push_back(std::move(capture));
    const auto available = availableDevices_.get();
    // Passing no errors clears earlier messages; a scene device without a capture shows as
    // connecting or disconnected.
    attach(sources, available, uids, {});
    // Needed because attach saves the collection just for imported scenes or a missing record,
    // while the active scene has changed here.
    saveCollection();
    // Comes last, when the stores and the saved collection already match the new selection.
    if (onDeviceSelection) onDeviceSelection(uids);
}

// Compares the active scene with the mix as it stands. Without an active scene the answer is
// false; in a collection, a scene lacking a device list counts as modified.
bool InputRoutingStore::activeSceneModified() const {
    const InputScene* scene = findScene(activeSceneID_.get());
    if (!scene) return false;
    if (isCollection()) return !scene->devices || *scene->devices != deviceSnapshots();
    return scene->strips != strips_.get() ||
           scene->pairs.value_or(std::vector<InputChannelPair>{}) != pairs_.get();
}

// Describes the enabled devices in their order. One that was enabled but not attached yet is
// described from its record, and without a record it gets its UID as name and no strips.
std::vector<InputSceneDevice> InputRoutingStore::deviceSnapshots() const {
    std::vector<InputSceneDevice> snapshots;
    for (const auto& uid : enabledUIDs_.get()) {
        const auto& stores = devices_.get();
        const auto store = std::find_if(stores.begin(), stores.end(),
                                        [&](const auto& s) { return s->deviceUID_ == uid; });
        if (store != stores.end()) {
            const auto& s = **store;
            snapshots.push_back({uid, s.deviceName_.get(), s.strips_.get(), s.pairs_.get()});
            continue;
        }
        const auto record = loadDevice(defaults_, uid);
        snapshots.push_back(
            {uid, record && record->name ? *record->name : uid,
             record ? record->strips : std::vector<InputStrip>{},
             record && record->pairs ? *record->pairs : std::vector<InputChannelPair>{}});
    }
    return snapshots;
}

// A collection writes the scenes, a device store its own mix and older scenes. A device without a
// usable key, or with a record that could not be kept aside, stays in memory.
void InputRoutingStore::save() {
    if (isCollection()) {
        saveCollection();
        return;
    }
    const auto key = deviceKey(deviceUID_);
    if (!key || leaveRecordAlone_) return;
    write(defaults_, *key,
          DeviceRecord{strips_.get(), scenes_.get(), activeSceneID_.get(), pairs_.get(),
                       deviceName_.get()},
          kDeviceRecordFields);
}

void InputRoutingStore::saveCollection() {
    // Never over the scenes before they are loaded, nor over ones that could not be kept.
    if (scenesLoading_.get() || leaveRecordAlone_) return;
    // A failed write leaves this false, so that the next attach or device toggle tries again.
    collectionStored_ = write(
        defaults_, kScenesKey,
        CollectionRecord{scenes_.get(), activeSceneID_.get(),
                         std::vector<UUID>(importedSceneIDs_.begin(), importedSceneIDs_.end())},
        kCollectionFields);
}

} // namespace kr
