/*
 * Keeps a table of the devices RtAudio finds and opens streams on them. A poll thread rescans at a
 * fixed interval, and opening a stream rescans too; each scan replaces the table and passes the
 * old and new states on for change notices. Queries never touch RtAudio: they read the table as
 * the last scan left it. The table's mutex guards both the device list and the buffer sizes, while
 * a mutex shared with RtAudioStream covers the scans.
 */
#include "Platform/Audio/RtAudioHardware.h"

#include "Platform/Audio/RtAudioStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kr {

namespace {

// Our own JACK clients show up as devices; they are left out of the list by
// this prefix, or opening a stream would change the device list.
constexpr std::string_view kClientPrefix = "korvalin-";
constexpr unsigned kDefaultBufferFrames = 512;

// The return after the switch serves a value outside the enumerators: RtAudio then picks an API
// itself.
RtAudio::Api rtApi(RtAudioApi api) {
    switch (api) {
    case RtAudioApi::jack:
        return RtAudio::UNIX_JACK;
    case RtAudioApi::pulse:
        return RtAudio::LINUX_PULSE;
    case RtAudioApi::alsa:
        return RtAudio::LINUX_ALSA;
    }
    return RtAudio::UNSPECIFIED;
}

// The count is shared by both scopes and all instances, so names never repeat within the process:
// an output stream opened first is "korvalin-out-1", an input stream after it "korvalin-in-2".
std::string nextClientName(AudioScope scope) {
    static std::atomic<unsigned> streams{0};
    return std::string(kClientPrefix) + (scope == AudioScope::output ? "out-" : "in-") +
           std::to_string(++streams);
}

} // namespace

RtAudioHardware::RtAudioHardware(RtAudioApi api, MainQueue& queue,
                                 std::chrono::milliseconds pollInterval)
    : AudioHardware(queue), api_(api), probe_(std::make_unique<RtAudio>(rtApi(api))),
      pollInterval_(pollInterval) {
    // The probe is scanned again at every poll, so a warning about one device would be printed
    // over and over.
    probe_->showWarnings(false);
}

AudioResult<std::unique_ptr<RtAudioHardware>>
RtAudioHardware::connect(RtAudioApi api, MainQueue& queue, std::chrono::milliseconds pollInterval) {
    std::unique_ptr<RtAudioHardware> hardware;
    try {
        hardware.reset(new RtAudioHardware(api, queue, pollInterval));
    } catch (const RtAudioError& error) {
        return std::unexpected(statusOf(error));
    }
    // No lock is needed, as the poll thread does not exist yet. The first list is stored without a
    // change notice; only later scans are compared with it.
    hardware->table_.devices = hardware->scan();
    // An empty first scan counts as no server. The object is then destroyed before its poll thread
    // was started, which is why the destructor checks joinable().
    if (hardware->table_.devices.empty()) return std::unexpected(kAudioServerUnavailable);
    hardware->poller_ = std::thread([raw = hardware.get()] { raw->pollLoop(); });
    return hardware;
}

RtAudioHardware::~RtAudioHardware() {
    {
        std::lock_guard lock(pollMutex_);
        stopping_ = true;
    }
    // Cuts the current interval short. A scan already under way is still waited for by the join,
    // since it uses this object.
    pollWake_.notify_all();
    if (poller_.joinable()) poller_.join();
}

std::vector<RtAudioHardware::Device> RtAudioHardware::scan() {
    // Devices that come and go during a scan renumber the rest, and RtAudio
    // then throws; a fresh scan usually gets through.
    constexpr int kAttempts = 5;
    // Held over all attempts, so a stream that takes the same mutex waits until the whole scan is
    // over.
    std::lock_guard lock(RtAudioStream::clientMutex());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            // A throw discards the partly filled list with scanOnce's locals, so a result never
            // mixes two attempts.
            return scanOnce();
        } catch (const RtAudioError&) {
        }
    }
    return {}; // the server went away: no devices
}

std::vector<RtAudioHardware::Device> RtAudioHardware::scanOnce() {
    const bool jack = api_ == RtAudioApi::jack;
    const std::string prefix = RtAudio::getApiName(rtApi(api_)) + ":";
    std::vector<Device> found;
    std::map<std::string, int> seen;
    const unsigned count = probe_->getDeviceCount();
    for (unsigned index = 0; index < count; ++index) {
        const RtAudio::DeviceInfo info = probe_->getDeviceInfo(index);
        if (!info.probed || (jack && info.name.starts_with(kClientPrefix))) continue;
        // Devices of the same name are told apart by their order in the scan: the first keeps the
        // plain name, the second gets " #2". Skipped devices are not counted.
        const int repeat = ++seen[info.name];
        std::string uid = prefix + info.name + (repeat > 1 ? " #" + std::to_string(repeat) : "");
        found.push_back(Device{.id = idForUID(uid),
                               .uid = uid,
                               .name = info.name,
                               .index = index,
                               .inputChannels = info.inputChannels,
                               .outputChannels = info.outputChannels,
                               .sampleRates = info.sampleRates,
                               .preferredSampleRate = info.preferredSampleRate,
                               .isDefaultInput = info.isDefaultInput,
                               .isDefaultOutput = info.isDefaultOutput});
    }
    return found;
}

void RtAudioHardware::update(std::vector<Device> scanned) {
    std::vector<Device> previous;
    {
        std::lock_guard lock(table_.mutex);
        // The new list is copied in, not moved, because it is still needed below for the
        // comparison.
        previous = std::exchange(table_.devices, scanned);
    }
    // Called with the mutex released, so that whatever a notice sets off can query the table
    // without a deadlock.
    notifyChanges(stateOf(previous), stateOf(scanned));
}

AudioHardware::DeviceListState RtAudioHardware::stateOf(const std::vector<Device>& devices) {
    DeviceListState state;
    for (const Device& device : devices) {
        state.devices.push_back(
            {device.id, double(device.preferredSampleRate), device.inputChannels});
        // If several devices are marked as default, the first in scan order wins.
        if (device.isDefaultInput && !state.defaultInput) state.defaultInput = device.id;
        if (device.isDefaultOutput && !state.defaultOutput) state.defaultOutput = device.id;
    }
    return state;
}

void RtAudioHardware::pollLoop() {
    std::unique_lock lock(pollMutex_);
    // The wait returns true only once stopping_ is set, so a spurious wake does not cause a scan.
    // The interval counts from the end of one scan to the start of the next.
    while (!pollWake_.wait_for(lock, pollInterval_, [this] { return stopping_; })) {
        // Released during the scan, so the destructor can set stopping_ at once; the loop sees it
        // at the next wait.
        lock.unlock();
        update(scan());
        lock.lock();
    }
}

bool RtAudioHardware::hasDevice(AudioDeviceID id) const {
    return table_.contains(id);
}

AudioResult<std::vector<AudioDeviceID>> RtAudioHardware::devices() const {
    return table_.ids();
}

// A device marked as default but without channels in the asked direction is passed over. With no
// usable device at all the answer is kAudioUnknownDevice.
AudioResult<AudioDeviceID> RtAudioHardware::defaultDevice(AudioScope scope) const {
    std::lock_guard lock(table_.mutex);
    const bool input = scope == AudioScope::input;
    auto channels = [input](const Device& d) { return input ? d.inputChannels : d.outputChannels; };
    // The device RtAudio marks, else the first that has channels that way.
    auto marked = std::ranges::find_if(table_.devices, [&](const Device& d) {
        return channels(d) > 0 && (input ? d.isDefaultInput : d.isDefaultOutput);
    });
    if (marked == table_.devices.end())
        marked =
            std::ranges::find_if(table_.devices, [&](const Device& d) { return channels(d) > 0; });
    if (marked == table_.devices.end()) return std::unexpected(kAudioUnknownDevice);
    return marked->id;
}

AudioResult<std::string> RtAudioHardware::name(AudioDeviceID id) const {
    return table_.read<std::string>(id, [](const Device& d) { return d.name; });
}

AudioResult<std::string> RtAudioHardware::uid(AudioDeviceID id) const {
    return table_.read<std::string>(id, [](const Device& d) { return d.uid; });
}

AudioResult<std::vector<uint32_t>> RtAudioHardware::streamConfiguration(AudioDeviceID id,
                                                                        AudioScope scope) const {
    return table_.read<std::vector<uint32_t>>(id, [scope](const Device& d) {
        const uint32_t channels = scope == AudioScope::input ? d.inputChannels : d.outputChannels;
        // All channels are reported as a single stream; a device with none in this scope gives an
        // empty list, not an error.
        return channels > 0 ? std::vector<uint32_t>{channels} : std::vector<uint32_t>{};
    });
}

AudioResult<std::vector<AudioValueRange>>
RtAudioHardware::availableNominalSampleRates(AudioDeviceID id) const {
    return table_.read<std::vector<AudioValueRange>>(id, [](const Device& d) {
        std::vector<AudioValueRange> ranges;
        // RtAudio lists single rates, so each becomes a range of no width: 48000 gives 48000 to
        // 48000.
        for (unsigned rate : d.sampleRates)
            ranges.push_back({double(rate), double(rate)});
        return ranges;
    });
}

AudioResult<double> RtAudioHardware::nominalSampleRate(AudioDeviceID id) const {
    return table_.read<double>(id, [](const Device& d) -> AudioResult<double> {
        // A preferred rate of 0 means none is known; the first listed rate then stands in.
        if (d.preferredSampleRate > 0) return d.preferredSampleRate;
        if (!d.sampleRates.empty()) return d.sampleRates.front();
        return std::unexpected(kAudioUnknownProperty);
    });
}

// A size is known only after setBufferFrameSize or a successful openStream for this device; until
// then the property is unknown, even though a stream would open with kDefaultBufferFrames.
AudioResult<uint32_t> RtAudioHardware::bufferFrameSize(AudioDeviceID id) const {
    std::lock_guard lock(table_.mutex);
    if (!table_.find(id)) return std::unexpected(kAudioUnknownDevice);
    auto set = bufferFrames_.find(id);
    if (set == bufferFrames_.end()) return std::unexpected(kAudioUnknownProperty);
    return set->second;
}

AudioStatus RtAudioHardware::setBufferFrameSize(AudioDeviceID id, uint32_t frames) {
    std::lock_guard lock(table_.mutex);
    if (!table_.find(id)) return kAudioUnknownDevice;
    if (frames == 0) return kAudioInvalidParameter;
    // Only recorded here: openStream reads it for the next stream.
    bufferFrames_[id] = frames;
    return kAudioNoError;
}

AudioResult<AudioValueRange> RtAudioHardware::bufferFrameSizeRange(AudioDeviceID id) const {
    return table_.unknownProperty<AudioValueRange>(id);
}

AudioResult<std::string> RtAudioHardware::inputElementName(AudioDeviceID id, uint32_t) const {
    return table_.unknownProperty<std::string>(id);
}

// Rescans first, then checks the request and copies what it needs under the mutex, and opens the
// stream with the mutex released. The index must come from this fresh scan; the id is what callers
// may keep.
AudioResult<std::unique_ptr<AudioStream>>
RtAudioHardware::openStream(const AudioStreamRequest& request) {
    // RtAudio numbers devices afresh on every scan.
    update(scan());
    RtAudioStream::Setup setup;
    setup.api = rtApi(api_);
    setup.scope = request.scope;
    setup.client = request.client;
    setup.connectPorts = request.connectPorts;
    {
        std::lock_guard lock(table_.mutex);
        const Device* device = table_.find(request.device);
        if (!device) return std::unexpected(kAudioUnknownDevice);
        const bool input = request.scope == AudioScope::input;
        const uint32_t available = input ? device->inputChannels : device->outputChannels;
        const double rate = request.format.sampleRate;
        // A device that lists no rates is given the benefit of the doubt and accepts any whole
        // rate.
        const bool rateKnown =
            device->sampleRates.empty() || std::ranges::count(device->sampleRates, rate) > 0;
        // Fractional rates are refused because the cast below would cut them silently: 44100.5
        // would open as 44100.
        if (available == 0 || (input && request.format.channels > available) ||
            rate != std::floor(rate) || !rateKnown)
            return std::unexpected(kAudioFormatNotSupported);
        auto set = bufferFrames_.find(device->id);
        setup.deviceIndex = device->index;
        // Only output can be narrowed here, as input asking for too many channels was refused
        // above: 6 output channels on a stereo device open as 2.
        setup.channels = std::min(request.format.channels, available);
        setup.sampleRate = static_cast<unsigned>(rate);
        setup.bufferFrames = set == bufferFrames_.end() ? kDefaultBufferFrames : set->second;
    }
    setup.name = nextClientName(request.scope);
    auto stream = RtAudioStream::open(setup);
    if (!stream) return std::unexpected(stream.error());
    std::lock_guard lock(table_.mutex);
    // Stored only after the open succeeded, so a failed one leaves the known size as it was.
    bufferFrames_[request.device] = setup.bufferFrames;
    return std::unique_ptr<AudioStream>(std::move(*stream));
}

} // namespace kr
