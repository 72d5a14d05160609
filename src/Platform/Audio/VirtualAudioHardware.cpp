/*
 * Simulates audio devices by keeping their descriptions in a table and answering property reads
 * from it. The methods that add, remove or alter a device change the table under table_.mutex, and
 * those that notify listeners do so after releasing it. Opening a device stream looks the device
 * up, checks direction and channel count, and gives the stream what it needs from the table entry.
 * The table keeps only weak pointers to claims and clocks, so these end with the streams that own
 * them. A manual clock, if chosen at construction, replaces the per-device clocks for the object's
 * whole life.
 */
#include "Platform/Audio/VirtualAudioHardware.h"

#include "Platform/Audio/VirtualAudioSettings.h"
#include "Platform/Audio/VirtualAudioStream.h"
#include "Platform/Audio/VirtualDeviceClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace kr {

namespace {

// Sums over the stream buffers: {2, 2, 1} gives 5. An empty list gives 0, which the callers take
// to mean that the device lacks that direction.
uint32_t channelTotal(const std::vector<uint32_t>& streams) {
    return std::accumulate(streams.begin(), streams.end(), uint32_t{0});
}

const std::vector<uint32_t>& streamsOf(const VirtualAudioDevice& device, AudioScope scope) {
    return scope == AudioScope::input ? device.inputStreams : device.outputStreams;
}

// Turns an absent property into a failed read; a present one is copied out, so the caller keeps
// nothing that points into the table.
template <class T> AudioResult<T> reported(const std::optional<T>& value) {
    if (!value) return std::unexpected(kAudioUnknownProperty);
    return *value;
}

} // namespace

// manualClock_ also serves as the mode switch: null means real time, and pull() and openStream()
// test it. It is set only here, so they need no lock to read it.
VirtualAudioHardware::VirtualAudioHardware(MainQueue& queue, Clock clock)
    : AudioHardware(queue),
      manualClock_(clock == Clock::manual ? std::make_unique<VirtualManualClock>() : nullptr) {
}

VirtualAudioHardware::~VirtualAudioHardware() = default;

std::unique_ptr<VirtualAudioHardware>
VirtualAudioHardware::standard(MainQueue& queue, VirtualInputSignal input,
                               std::filesystem::path outputFile) {
    auto hardware = std::make_unique<VirtualAudioHardware>(queue);
    VirtualAudioDevice device;
    device.name = "Virtual Audio";
    device.uid = "virtual:Virtual Audio";
    device.inputStreams = {2};
    device.outputStreams = {2};
    device.input = std::move(input);
    device.outputFile = std::move(outputFile);
    // A file that cannot be read or written is left out; the rest is kept.
    if (device.input.kind == VirtualInputSignal::Kind::wavFile) {
        // This read is only a test, and its samples are dropped: addDevice() decodes the file
        // again. Falling back to silence here keeps a bad input file from making addDevice() fail
        // below, where a failure is put down to the output file.
        if (auto readable = readWavFile(device.input.file); !readable) {
            std::printf("Audio: the virtual input stays silent: %s\n", readable.error().c_str());
            device.input = {};
        }
    }
    // Passes a copy, because the second attempt needs the description again. A failed addDevice()
    // has not touched the table, so trying again cannot leave two devices.
    if (!hardware->addDevice(device)) {
        std::printf("Audio: cannot write %s; the virtual output is not recorded.\n",
                    device.outputFile.c_str());
        device.outputFile.clear();
        hardware->addDevice(std::move(device));
    }
    return hardware;
}

std::unique_ptr<VirtualAudioHardware> VirtualAudioHardware::fromEnvironment(MainQueue& queue) {
    VirtualInputSignal input;
    std::filesystem::path outputFile;
    // An unset variable keeps the defaults, silence and no output file. A value that does not
    // parse does the same after its message, so a device is still made.
    if (const char* text = std::getenv("KORVALIN_VIRTUAL_INPUT")) {
        if (auto parsed = parseVirtualInput(text))
            input = std::move(*parsed);
        else
            std::printf("Audio: KORVALIN_VIRTUAL_INPUT: %s\n", parsed.error().c_str());
    }
    if (const char* text = std::getenv("KORVALIN_VIRTUAL_OUTPUT")) {
        if (auto parsed = parseVirtualOutput(text))
            outputFile = std::move(*parsed);
        else
            std::printf("Audio: KORVALIN_VIRTUAL_OUTPUT: %s\n", parsed.error().c_str());
    }
    // Stdout may be buffered when it is not a terminal; flushing brings the messages out now.
    std::fflush(stdout);
    return standard(queue, std::move(input), std::move(outputFile));
}

// Files are read and created before the lock is taken, so slow disk work does not hold up other
// users of the table, and each failure returns with the table unchanged.
AudioResult<AudioDeviceID> VirtualAudioHardware::addDevice(VirtualAudioDevice description) {
    if (description.bufferFrameSize == 0) return std::unexpected(kAudioInvalidParameter);
    std::shared_ptr<const WavAudio> wav;
    if (description.input.kind == VirtualInputSignal::Kind::wavFile) {
        auto decoded = readWavFile(description.input.file);
        if (!decoded) return std::unexpected(kAudioInvalidParameter);
        wav = std::make_shared<const WavAudio>(std::move(*decoded));
    }
    std::shared_ptr<WavFileRecorder> recorder;
    if (!description.outputFile.empty()) {
        // The recorder gets the sum of all output streams as its channel count. A description
        // without a nominal rate is recorded at 48000 Hz, although reading that property still
        // fails.
        recorder =
            WavFileRecorder::create(description.outputFile, channelTotal(description.outputStreams),
                                    description.nominalSampleRate.value_or(48000));
        if (!recorder) return std::unexpected(kAudioInvalidParameter);
    }

    // Indexed by the scope's integer value, and read below as 0 for input and 1 for output; the
    // values of AudioScope must keep to that.
    bool defaultsChanged[2] = {false, false};
    AudioDeviceID id;
    {
        std::lock_guard lock(table_.mutex);
        // A reference into description, so it must not be used once description has been moved
        // into the table below.
        const auto& uid = description.uid;
        const bool uidInUse = uid && std::ranges::any_of(table_.devices, [&](const Device& device) {
                                  return device.description.uid == uid;
                              });
        // Only devices now in the table count as using a UID, so one that was unplugged and comes
        // back gets its ID from idForUID() again. A second device with the same UID, or one
        // without a UID, takes a fresh ID so that the two stay distinct.
        id = uid && !uidInUse ? idForUID(*uid) : newDeviceID();
        // The values follow the order of Device's members. The four empty ones are the input,
        // output and recorder claims and the clock, which openStream() fills in.
        table_.devices.push_back(Device{id,
                                        std::move(description),
                                        std::move(wav),
                                        std::make_shared<std::atomic<bool>>(true),
                                        std::move(recorder),
                                        {},
                                        {},
                                        {},
                                        {}});
        for (AudioScope scope : {AudioScope::input, AudioScope::output}) {
            AudioDeviceID& current = defaultFor(scope);
            // A default already in place stays. A device with inputStreams {2} and no output
            // streams can become the default input only.
            if (current == kNoAudioDevice &&
                channelTotal(streamsOf(table_.devices.back().description, scope)) > 0) {
                current = id;
                defaultsChanged[static_cast<int>(scope)] = true;
            }
        }
    }
    // Sent with the lock released, so that code run by a notification can read the table without
    // deadlocking. The new device and defaults are already in place.
    notify(AudioSystemProperty::deviceList);
    if (defaultsChanged[0]) notify(AudioSystemProperty::defaultInputDevice);
    if (defaultsChanged[1]) notify(AudioSystemProperty::defaultOutputDevice);
    return id;
}

AudioStatus VirtualAudioHardware::removeDevice(AudioDeviceID id) {
    bool defaultsChanged[2] = {false, false};
    {
        std::lock_guard lock(table_.mutex);
        auto found = std::ranges::find(table_.devices, id, &Device::id);
        if (found == table_.devices.end()) return kAudioUnknownDevice;
        // Open streams share this flag, so they still see it after the entry is erased. It has to
        // be cleared first, while the entry is still there to reach it.
        found->alive->store(false, std::memory_order_release);
        table_.devices.erase(found);
        for (AudioScope scope : {AudioScope::input, AudioScope::output}) {
            AudioDeviceID& current = defaultFor(scope);
            if (current != id) continue;
            // The entry is already erased, so the search cannot return the device being removed.
            // With no other device of this direction the default becomes kNoAudioDevice, and the
            // next suitable addDevice() fills it.
            current = firstDevice(scope);
            defaultsChanged[static_cast<int>(scope)] = true;
        }
    }
    notify(id, AudioDeviceProperty::isAlive);
    notify(AudioSystemProperty::deviceList);
    if (defaultsChanged[0]) notify(AudioSystemProperty::defaultInputDevice);
    if (defaultsChanged[1]) notify(AudioSystemProperty::defaultOutputDevice);
    return kAudioNoError;
}

AudioStatus VirtualAudioHardware::setDefaultDevice(AudioScope scope, AudioDeviceID id) {
    {
        std::lock_guard lock(table_.mutex);
        const Device* device = table_.find(id);
        if (!device) return kAudioUnknownDevice;
        // A device cannot be the default of a direction in which it has no channels.
        if (channelTotal(streamsOf(device->description, scope)) == 0) return kAudioInvalidParameter;
        defaultFor(scope) = id;
    }
    notify(scope == AudioScope::input ? AudioSystemProperty::defaultInputDevice
                                      : AudioSystemProperty::defaultOutputDevice);
    return kAudioNoError;
}

AudioStatus VirtualAudioHardware::setNominalSampleRate(AudioDeviceID id, double rate) {
    // The finite test is needed for NaN, which would pass the comparison with 0. The rate is not
    // compared with the device's sampleRateRanges.
    if (!std::isfinite(rate) || rate <= 0) return kAudioInvalidParameter;
    {
        std::lock_guard lock(table_.mutex);
        Device* device = table_.find(id);
        if (!device) return kAudioUnknownDevice;
        device->description.nominalSampleRate = rate;
    }
    notify(id, AudioDeviceProperty::nominalSampleRate);
    return kAudioNoError;
}

// The list is taken as it is. If its channels add up to 0, openStream() refuses input on this
// device from then on.
AudioStatus VirtualAudioHardware::setInputStreams(AudioDeviceID id,
                                                  std::vector<uint32_t> channels) {
    {
        std::lock_guard lock(table_.mutex);
        Device* device = table_.find(id);
        if (!device) return kAudioUnknownDevice;
        device->description.inputStreams = std::move(channels);
    }
    notify(id, AudioDeviceProperty::inputStreamConfiguration);
    return kAudioNoError;
}

// Returns 0 without running anything when the hardware is on the real-time clock.
int VirtualAudioHardware::pull(AudioDeviceID device, uint32_t frames) {
    return manualClock_ ? manualClock_->pull(device, frames) : 0;
}

AudioResult<std::vector<AudioDeviceID>> VirtualAudioHardware::devices() const {
    return table_.ids();
}

AudioResult<AudioDeviceID> VirtualAudioHardware::defaultDevice(AudioScope scope) const {
    std::lock_guard lock(table_.mutex);
    const AudioDeviceID id = scope == AudioScope::input ? defaultInput_ : defaultOutput_;
    if (id == kNoAudioDevice) return std::unexpected(kAudioUnknownDevice);
    return id;
}

// The property getters go through here: table_ finds the device, and the callback sees only its
// description. The template is defined in this source file, so it can be used only here.
template <class T, class Read>
AudioResult<T> VirtualAudioHardware::read(AudioDeviceID id, Read read) const {
    return table_.read<T>(
        id, [&](const Device& device) -> AudioResult<T> { return read(device.description); });
}

AudioResult<std::string> VirtualAudioHardware::name(AudioDeviceID id) const {
    return read<std::string>(id, [](const VirtualAudioDevice& d) { return reported(d.name); });
}

AudioResult<std::string> VirtualAudioHardware::uid(AudioDeviceID id) const {
    return read<std::string>(id, [](const VirtualAudioDevice& d) { return reported(d.uid); });
}

AudioResult<std::vector<uint32_t>>
VirtualAudioHardware::streamConfiguration(AudioDeviceID id, AudioScope scope) const {
    return read<std::vector<uint32_t>>(
        id, [scope](const VirtualAudioDevice& d) -> AudioResult<std::vector<uint32_t>> {
            return streamsOf(d, scope);
        });
}

AudioResult<std::vector<AudioValueRange>>
VirtualAudioHardware::availableNominalSampleRates(AudioDeviceID id) const {
    return read<std::vector<AudioValueRange>>(
        id, [](const VirtualAudioDevice& d) { return reported(d.sampleRateRanges); });
}

AudioResult<double> VirtualAudioHardware::nominalSampleRate(AudioDeviceID id) const {
    return read<double>(id,
                        [](const VirtualAudioDevice& d) { return reported(d.nominalSampleRate); });
}

AudioResult<uint32_t> VirtualAudioHardware::bufferFrameSize(AudioDeviceID id) const {
    return read<uint32_t>(
        id, [](const VirtualAudioDevice& d) -> AudioResult<uint32_t> { return d.bufferFrameSize; });
}

// openStream() copies the size into each stream's setup, so a new value counts for streams opened
// later. Zero is refused here as in addDevice(), which keeps cycles from having no frames.
AudioStatus VirtualAudioHardware::setBufferFrameSize(AudioDeviceID id, uint32_t frames) {
    std::lock_guard lock(table_.mutex);
    Device* device = table_.find(id);
    if (!device) return kAudioUnknownDevice;
    if (frames == 0) return kAudioInvalidParameter;
    device->description.bufferFrameSize = frames;
    return kAudioNoError;
}

AudioResult<AudioValueRange> VirtualAudioHardware::bufferFrameSizeRange(AudioDeviceID id) const {
    return read<AudioValueRange>(
        id, [](const VirtualAudioDevice& d) { return reported(d.bufferFrameSizeRange); });
}

AudioResult<std::string> VirtualAudioHardware::inputElementName(AudioDeviceID id,
                                                                uint32_t element) const {
    return read<std::string>(
        id, [element](const VirtualAudioDevice& d) -> AudioResult<std::string> {
            const auto& names = d.inputChannelNames;
            // Elements count from 1, and 0 must be ruled out before the subtraction, which would
            // wrap. With the names {"Mic", ""}, element 1 gives "Mic", while 0, 2 and 3 fail.
            if (element == 0 || element > names.size() || names[element - 1].empty())
                return std::unexpected(kAudioUnknownProperty);
            return names[element - 1];
        });
}

AudioResult<std::unique_ptr<AudioStream>>
VirtualAudioHardware::openStream(const AudioStreamRequest& request) {
    // Held to the end: the device pointer stays valid, and testing a claim and taking it are one
    // step, so two threads cannot both get an exclusive device.
    std::lock_guard lock(table_.mutex);
    Device* device = table_.find(request.device);
    if (!device) return std::unexpected(kAudioUnknownDevice);
    const uint32_t available = channelTotal(streamsOf(device->description, request.scope));
    const bool input = request.scope == AudioScope::input;
    // Input must have every channel asked for, while output is cut down to what the device has. On
    // a 2-channel device, a request for 4 channels fails for input and opens with 2 planes for
    // output.
    if (available == 0 || (input && request.format.channels > available))
        return std::unexpected(kAudioFormatNotSupported);

    VirtualAudioStream::Setup setup{.device = device->id,
                                    .planes = std::min(request.format.channels, available),
                                    .sampleRate = request.format.sampleRate,
                                    .cycleFrames = device->description.bufferFrameSize,
                                    .deviceAlive = device->alive,
                                    .input = std::nullopt,
                                    .client = request.client,
                                    .manualClock = manualClock_.get(),
                                    .clock = nullptr,
                                    .claim = nullptr,
                                    .recorder = nullptr,
                                    .recorderClaim = nullptr};
    // The first output stream gets the recorder; others opened meanwhile play without being
    // recorded. The stream owns the claim and the device only watches it, so the recorder is free
    // again once that stream is gone.
    if (!input && device->recorder && device->recorderClaim.expired()) {
        setup.recorder = device->recorder;
        setup.recorderClaim = std::make_shared<int>(0);
        device->recorderClaim = setup.recorderClaim;
    }
    if (input)
        setup.input.emplace(device->description.input, device->wav, request.format.sampleRate);
    if (device->description.exclusive) {
        std::weak_ptr<void>& claim = input ? device->inputClaim : device->outputClaim;
        // Returning here destroys setup, which also gives up a recorder claim taken above.
        if (!claim.expired()) return std::unexpected(kAudioDeviceBusy);
        setup.claim = std::make_shared<int>(0);
        claim = setup.claim;
    }
    // In manual mode the stream has only the raw pointer to manualClock_, which this object owns,
    // so it must not use that clock after the hardware is gone.
    if (!manualClock_) setup.clock = clockOf(*device, request.format.sampleRate);
    return std::make_unique<VirtualAudioStream>(std::move(setup));
}

// Looks up no device and takes no lock; the cycle length comes from the caller instead of a
// device's buffer size.
std::unique_ptr<AudioStream>
VirtualAudioHardware::openInternalClockStream(const AudioStreamRequest& request,
                                              uint32_t cycleFrames) {
    return std::make_unique<VirtualAudioStream>(
        VirtualAudioStream::internalClock(request, cycleFrames, manualClock_.get()));
}

// Must be called with table_.mutex held, since it reads and replaces device.clock.
std::shared_ptr<VirtualDeviceClock> VirtualAudioHardware::clockOf(Device& device,
                                                                  double sampleRate) {
    std::shared_ptr<VirtualDeviceClock> clock = device.clock.lock();
    const uint32_t cycleFrames = device.description.bufferFrameSize;
    // Streams share a clock only if both rate and cycle length match. If one runs at 48000 Hz with
    // 256 frames and another opens at 44100 Hz, the second gets a new clock, which the device then
    // remembers; the first keeps its own through its shared pointer.
    if (!clock || clock->sampleRate() != sampleRate || clock->cycleFrames() != cycleFrames) {
        clock = std::make_shared<VirtualDeviceClock>(sampleRate, cycleFrames);
        device.clock = clock;
    }
    return clock;
}

bool VirtualAudioHardware::hasDevice(AudioDeviceID id) const {
    return table_.contains(id);
}

// Goes in the order the devices were added. The caller must hold table_.mutex.
AudioDeviceID VirtualAudioHardware::firstDevice(AudioScope scope) const {
    for (const Device& device : table_.devices)
        if (channelTotal(streamsOf(device.description, scope)) > 0) return device.id;
    return kNoAudioDevice;
}

// Returns a reference so that callers can test and replace the default in place; they must hold
// table_.mutex for as long as they use it.
AudioDeviceID& VirtualAudioHardware::defaultFor(AudioScope scope) {
    return scope == AudioScope::input ? defaultInput_ : defaultOutput_;
}

} // namespace kr
