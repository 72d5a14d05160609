/*
 * Picks the audio backend of the process and carries device changes to listeners. system returns
 * the installed backend, or else one chosen a single time by trying JACK, PulseAudio and ALSA
 * before the virtual one. notifyChanges compares two device lists and calls notify for the
 * differences, which posts the matching listeners to the queue instead of calling them. Each
 * Subscription carries the token that takes its listener out of the shared Registry again.
 */
#include "Platform/Audio/AudioHardware.h"

#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Audio/VirtualAudioStream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kr {

namespace {

// Not owned: whoever installs a backend keeps it alive while it is installed. Installing null
// leads system back to the chosen one.
std::atomic<AudioHardware*> installed{nullptr};

} // namespace

// Held apart from the hardware by a shared pointer, so a Subscription that outlives the hardware
// finds the registry gone instead of a dangling object.
struct AudioHardware::Registry {
    struct Entry {
        AudioDeviceID device;
        int property;
        std::shared_ptr<Listener> listener;
    };
    std::mutex mutex;
    uint64_t nextToken = 0;
    std::map<uint64_t, Entry> entries;
};

AudioHardware::AudioHardware(MainQueue& queue)
    : queue_(queue), listeners_(std::make_shared<Registry>()) {
}

AudioHardware::~AudioHardware() = default;

std::unique_ptr<AudioHardware> AudioHardware::chooseBackend(MainQueue& queue) {
    // Read first, so that "virtual" keeps every real audio server from being contacted.
    const char* forced = std::getenv("KORVALIN_AUDIO_BACKEND");
    if (forced && std::string_view(forced) == "virtual")
        return VirtualAudioHardware::fromEnvironment(queue);
    auto jack = JackAudioHardware::connect(queue);
    if (jack) return std::move(*jack);
    // Only a timeout is announced here; other JACK errors lead on to the next backend without a
    // line.
    if (jack.error() == kAudioServerTimedOut) {
        std::puts("Audio: JACK did not answer in time; trying PulseAudio, then ALSA.");
        std::fflush(stdout);
    }
    for (RtAudioApi api : {RtAudioApi::pulse, RtAudioApi::alsa})
        if (auto hardware = RtAudioHardware::connect(api, queue)) return std::move(*hardware);
    std::puts(
        "Audio: no JACK, PulseAudio or ALSA device answers; using the virtual audio backend.");
    std::fflush(stdout);
    return VirtualAudioHardware::fromEnvironment(queue);
}

AudioHardware& AudioHardware::system() {
    // Looked up on each call and before the static below, so a backend installed early enough
    // keeps the choice from running at all. The acquire pairs with the release in install, which
    // makes the object's contents visible to this thread.
    if (AudioHardware* hardware = installed.load(std::memory_order_acquire)) return *hardware;
    // Lives as long as the process: detached input-loading tasks may still use
    // it while the exit handlers run.
    static AudioHardware* const chosen = chooseBackend(MainQueue::main()).release();
    return *chosen;
}

void AudioHardware::install(AudioHardware* hardware) {
    installed.store(hardware, std::memory_order_release);
}

Subscription AudioHardware::addListener(AudioSystemProperty property, Listener listener) {
    // System-wide listeners share the map with those of devices. kNoAudioDevice keeps them apart
    // even where the two property enums have equal numbers.
    return addListener(kNoAudioDevice, static_cast<int>(property), std::move(listener));
}

AudioResult<Subscription>
AudioHardware::addListener(AudioDeviceID device, AudioDeviceProperty property, Listener listener) {
    if (!hasDevice(device)) return std::unexpected(kAudioUnknownDevice);
    return addListener(device, static_cast<int>(property), std::move(listener));
}

Subscription AudioHardware::addListener(AudioDeviceID device, int property, Listener listener) {
    std::lock_guard lock(listeners_->mutex);
    const uint64_t token = listeners_->nextToken++;
    listeners_->entries.emplace(
        token, Registry::Entry{device, property, std::make_shared<Listener>(std::move(listener))});
    // A weak pointer, so that subscriptions do not keep the registry alive.
    std::weak_ptr<Registry> weak = listeners_;
    return Subscription([weak, token] {
        if (auto registry = weak.lock()) {
            std::lock_guard lock(registry->mutex);
            registry->entries.erase(token);
        }
    });
}

void AudioHardware::notify(AudioSystemProperty property) {
    notify(kNoAudioDevice, static_cast<int>(property));
}

void AudioHardware::notify(AudioDeviceID device, AudioDeviceProperty property) {
    notify(device, static_cast<int>(property));
}

void AudioHardware::notify(AudioDeviceID device, int property) {
    // The listeners are only posted under this lock, not run, so they can add or remove listeners
    // when their turn comes.
    std::lock_guard lock(listeners_->mutex);
    for (const auto& [token, entry] : listeners_->entries) {
        if (entry.device != device || entry.property != property) continue;
        // A listener removed before its turn is not called.
        queue_.post([weak = std::weak_ptr<Listener>(entry.listener)] {
            // The shared pointer taken here keeps the listener alive through its own call, even if
            // it unsubscribes itself.
            if (auto listener = weak.lock()) (*listener)();
        });
    }
}

void AudioHardware::notifyChanges(const DeviceListState& before, const DeviceListState& after) {
    using Device = DeviceListState::Device;
    for (const Device& old : before.devices) {
        auto now = std::ranges::find(after.devices, old.id, &Device::id);
        // A vanished device has nothing left to compare, so its other properties are skipped.
        if (now == after.devices.end()) {
            notify(old.id, AudioDeviceProperty::isAlive);
            continue;
        }
        if (now->nominalSampleRate != old.nominalSampleRate)
            notify(old.id, AudioDeviceProperty::nominalSampleRate);
        if (now->inputChannels != old.inputChannels)
            notify(old.id, AudioDeviceProperty::inputStreamConfiguration);
    }
    // Ids are compared in order, so a reordered list counts as changed. From devices 1, 2 to 2, 3,
    // device 1 reports isAlive and the list is reported once.
    if (!std::ranges::equal(before.devices, after.devices, {}, &Device::id, &Device::id))
        notify(AudioSystemProperty::deviceList);
    if (before.defaultInput != after.defaultInput) notify(AudioSystemProperty::defaultInputDevice);
    if (before.defaultOutput != after.defaultOutput)
        notify(AudioSystemProperty::defaultOutputDevice);
}

AudioDeviceID AudioHardware::idForUID(const std::string& uid) {
    std::lock_guard lock(idsMutex_);
    // A known uid gets its earlier id back, so a device that returns keeps its number; the counter
    // moves only for a new uid.
    auto [found, added] = ids_.try_emplace(uid, nextID_);
    if (added) ++nextID_;
    return found->second;
}

AudioDeviceID AudioHardware::newDeviceID() {
    std::lock_guard lock(idsMutex_);
    // Draws on the same counter as idForUID, so the two cannot hand out the same id.
    return nextID_++;
}

std::unique_ptr<AudioStream>
AudioHardware::openInternalClockStream(const AudioStreamRequest& request, uint32_t cycleFrames) {
    return std::make_unique<VirtualAudioStream>(
        VirtualAudioStream::internalClock(request, cycleFrames, nullptr));
}

} // namespace kr
