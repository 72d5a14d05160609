/*
 * Keeps a table of a JACK server's clients as audio devices, fed by a monitor client whose
 * callbacks only ask for a rescan. A scan builds a fresh Server without the table's lock, then
 * update() swaps it in and reports what changed. The getters read that table under its lock and
 * make no libjack calls. Opening, scanning and giving up the monitor happen on the worker, one
 * after another, except for the last close in the destructor. A loss empties the table and starts
 * a poll that ends once a monitor opens.
 */
#include "Platform/Audio/JackAudioHardware.h"

#include "Platform/Audio/JackAudioStream.h"
#include "Platform/Audio/JackClients.h"

#include <algorithm>
#include <cstring>
#include <jack/jack.h>

namespace kr {

namespace {

// Built on use: an input-loading task may still open the monitor while the
// process runs its exit handlers.
std::string monitorName() {
    return std::string(kJackClientPrefix) + "devices";
}

std::string nextStreamName(AudioScope scope) {
    // Both scopes share the counter, so an output opened first and an input after it end in
    // "out-1" and "in-2".
    static std::atomic<unsigned> streams{0};
    return std::string(kJackClientPrefix) + (scope == AudioScope::output ? "out-" : "in-") +
           std::to_string(++streams);
}

// The client part of a full port name ("system" of "system:capture_1").
std::string ownerOf(const std::string& portName, jack_port_t* port) {
    // Measured from the back, so a colon inside the client's name does no harm: "system:capture_1"
    // has 16 characters and its short name 9, which leaves 16 - 9 - 1 = 6 for "system".
    const size_t shortLength = std::strlen(jack_port_short_name(port));
    // Keeps the unsigned subtraction below from wrapping; readServer() skips a port whose owner is
    // empty.
    if (shortLength >= portName.size()) return {};
    return portName.substr(0, portName.size() - shortLength - 1);
}

} // namespace

JackAudioHardware::JackAudioHardware(MainQueue& queue, Options options)
    : AudioHardware(queue), options_(std::move(options)), queue_(queue),
      lossListener_(addJackLossListener([this](pid_t thread) {
          // The generation is captured when the loss is heard and compared when the task runs: a
          // loss heard under monitor 3 does nothing once monitor 4 is open. Posting also takes the
          // close off the reporting thread, whose end closeJackClient() waits for.
          worker_.post([this, thread, monitor = monitorGeneration_.load()] {
              if (monitor == monitorGeneration_.load()) serverLost(thread);
          });
      })) {
}

AudioResult<std::unique_ptr<JackAudioHardware>> JackAudioHardware::connect(MainQueue& queue) {
    return connect(queue, Options{});
}

AudioResult<std::unique_ptr<JackAudioHardware>> JackAudioHardware::connect(MainQueue& queue,
                                                                           Options options) {
    std::unique_ptr<JackAudioHardware> hardware(new JackAudioHardware(queue, std::move(options)));
    // On the worker, so that the first scan cannot overtake a callback's.
    const bool answered = hardware->worker_.sync([&] {
        if (!hardware->openMonitor()) return false;
        // The outcome is not checked: if the port list misses its time limit, connect() still
        // succeeds, with no devices until a later scan.
        hardware->scan();
        return true;
    });
    // openMonitor() fails the same way in both cases; a libjack call that is still left behind
    // tells them apart.
    if (!answered)
        return std::unexpected(jackCallsHang() ? kAudioServerTimedOut : kAudioServerUnavailable);
    return hardware;
}

JackAudioHardware::~JackAudioHardware() {
    // First, because removal waits for a listener that is running: after it, no loss can post to
    // the stopping worker or reach this object.
    removeJackLossListener(lossListener_);
    // Callbacks that come after this post nothing; closing ends them.
    worker_.stop();
    std::lock_guard lock(monitorMutex_);
    // 0 names no loss thread, so the close does not wait for one to end.
    if (monitor_) closeMonitorLocked(0);
}

bool JackAudioHardware::openMonitor() {
    jack_client_t* client = openJackClient(monitorName(), options_.serverName);
    if (!client) return false;
    // The callbacks get the link as their context, not this object. The close is handed a share in
    // it, so it outlives a close that is left behind.
    auto link = std::make_shared<MonitorLink>(*this);
    jack_set_client_registration_callback(client, &JackAudioHardware::onClient, link.get());
    jack_set_port_registration_callback(client, &JackAudioHardware::onPort, link.get());
    jack_set_buffer_size_callback(client, &JackAudioHardware::onServerValue, link.get());
    jack_set_sample_rate_callback(client, &JackAudioHardware::onServerValue, link.get());
    jack_on_info_shutdown(client, &JackAudioHardware::onShutdown, link.get());
    // Notifications reach active clients only; without a process callback
    // the client takes no part in the server's cycle.
    if (!activateOrClose(client, link)) return false;
    // Stored only once active, so a failed attempt leaves no half-prepared monitor for scan() to
    // find.
    std::lock_guard lock(monitorMutex_);
    monitor_ = client;
    monitorLink_ = std::move(link);
    // Makes loss tasks still queued for an earlier monitor stale.
    ++monitorGeneration_;
    return true;
}

void JackAudioHardware::requestScan() {
    // A client registering four ports calls back five times: scan once.
    if (!scanRequested_.exchange(true))
        worker_.post([this] {
            // Cleared before the scan reads anything, so a change that arrives during the scan
            // posts another one. Cleared afterwards, that change would be missed.
            scanRequested_.store(false);
            scan();
        });
}

void JackAudioHardware::scan() {
    std::optional<Server> server;
    {
        // Held across the whole read so that the monitor cannot be closed between two libjack
        // calls. It is released before update() takes the table's lock; the two are not nested.
        std::lock_guard lock(monitorMutex_);
        // A scan queued before a loss may run after it.
        if (!monitor_) return;
        server = readServer(monitor_);
    }
    // A list that did not come in time: the loss or the next scan follows.
    if (server) update(std::move(*server));
}

// Groups the ports by owning client: "system" with two capture and two playback ports becomes one
// device with two names in each list. Devices stand in the order their first port was listed,
// which decides ties in defaultDeviceLocked().
std::optional<JackAudioHardware::Server> JackAudioHardware::readServer(jack_client_t* client) {
    // Flags of 0 filter nothing, so ports of both directions come back.
    const auto names = jackPortNames(client, JACK_DEFAULT_AUDIO_TYPE, 0);
    if (!names) return std::nullopt;
    Server server;
    server.sampleRate = jack_get_sample_rate(client);
    server.bufferFrames = jack_get_buffer_size(client);
    for (const std::string& portName : *names) {
        jack_port_t* port = jack_port_by_name(client, portName.c_str());
        if (!port) continue; // unregistered since the list was made
        const std::string owner = ownerOf(portName, port);
        if (owner.empty() || owner.starts_with(kJackClientPrefix)) continue;
        auto device = std::ranges::find(server.devices, owner, &Device::name);
        if (device == server.devices.end()) {
            device = server.devices.emplace(server.devices.end());
            // Must be the same string that uid() builds, or id and UID would no longer belong
            // together.
            device->id = idForUID("jack:" + owner);
            device->name = owner;
        }
        const int flags = jack_port_flags(port);
        const bool physical = (flags & JackPortIsPhysical) != 0;
        // JACK's flags take the port's own view: an input port receives audio, so it is one we
        // play to. List order becomes channel order, since openStream() takes ports from the
        // front.
        if (flags & JackPortIsInput) {
            device->playbackPorts.push_back(portName);
            device->physicalPlayback = device->physicalPlayback || physical;
        } else if (flags & JackPortIsOutput) {
            device->capturePorts.push_back(portName);
            device->physicalCapture = device->physicalCapture || physical;
        }
    }
    return server;
}

void JackAudioHardware::update(Server server) {
    DeviceListState before;
    DeviceListState after;
    {
        // Table, rate and buffer size change under one lock, with both snapshots taken inside it,
        // so no reader sees new devices with an old rate.
        std::lock_guard lock(table_.mutex);
        before = stateLocked();
        table_.devices = std::move(server.devices);
        sampleRate_ = server.sampleRate;
        bufferFrames_ = server.bufferFrames;
        after = stateLocked();
    }
    // Called with the lock released, so that reading the devices in response cannot deadlock.
    notifyChanges(before, after);
}

// Every loss is heard twice or more (the monitor's own shutdown and every
// other client's); one heard before the monitor was opened again is not this
// monitor's. Without a monitor, the loss was taken and the poll runs.
void JackAudioHardware::serverLost(pid_t lossThread) {
    {
        std::lock_guard lock(monitorMutex_);
        if (!monitor_) return;
        closeMonitorLocked(lossThread);
    }
    // An empty Server clears devices, rate and buffer size together, so reads by id fail until a
    // scan fills the table again.
    update(Server{});
    pollForServer();
}

// Tries at once, then again after each serverPoll until a monitor opens. An attempt also fails
// while another client of the lost server is still open or a libjack call is left behind, so
// success may come some polls after the server is back.
void JackAudioHardware::pollForServer() {
    if (openMonitor())
        scan();
    else
        worker_.postAfter(options_.serverPoll, [this] { pollForServer(); });
}

void JackAudioHardware::closeMonitorLocked(pid_t lossThread) {
    // Shut first, because the close may be put off or left behind with the client still open.
    monitorLink_->shut();
    closeJackClient(std::exchange(monitor_, nullptr), std::exchange(monitorLink_, nullptr),
                    lossThread);
}

// The monitor has no process thread: every callback comes on its
// notification thread.
void JackAudioHardware::scanFrom(void* context) {
    makeJackThreadSafeToCancel();
    MonitorLink::reach(context, [](JackAudioHardware& self) { self.requestScan(); });
}

void JackAudioHardware::onClient(const char*, int, void* context) {
    scanFrom(context);
}

void JackAudioHardware::onPort(jack_port_id_t, int, void* context) {
    scanFrom(context);
}

// The value passed in is ignored: the scan reads rate and buffer size afresh along with the ports.
int JackAudioHardware::onServerValue(jack_nframes_t, void* context) {
    scanFrom(context);
    return 0;
}

// The loss listener takes it on to the worker.
void JackAudioHardware::onShutdown(jack_status_t, const char*, void*) {
    JackCallbackScope scope;
    // Tells every loss listener, among them the constructor's, with this thread's id; the context
    // is not needed.
    noteJackServerLost();
}

// Needs table_.mutex held. If "synth" is listed before "system" and only the latter has physical
// ports, "system" wins; without it, "synth" is the default.
AudioDeviceID JackAudioHardware::defaultDeviceLocked(AudioScope scope) const {
    const bool input = scope == AudioScope::input;
    auto usable = [input](const Device& d) {
        return !(input ? d.capturePorts : d.playbackPorts).empty();
    };
    // The hardware's own ports first, else any client that has ports that way.
    auto found = std::ranges::find_if(table_.devices, [&](const Device& d) {
        return usable(d) && (input ? d.physicalCapture : d.physicalPlayback);
    });
    if (found == table_.devices.end()) found = std::ranges::find_if(table_.devices, usable);
    return found == table_.devices.end() ? kNoAudioDevice : found->id;
}

AudioHardware::DeviceListState JackAudioHardware::stateLocked() const {
    DeviceListState state;
    for (const Device& device : table_.devices)
        state.devices.push_back(
            {device.id, sampleRate_, static_cast<uint32_t>(device.capturePorts.size())});
    state.defaultInput = defaultDeviceLocked(AudioScope::input);
    state.defaultOutput = defaultDeviceLocked(AudioScope::output);
    return state;
}

bool JackAudioHardware::hasDevice(AudioDeviceID id) const {
    return table_.contains(id);
}

AudioResult<std::vector<AudioDeviceID>> JackAudioHardware::devices() const {
    return table_.ids();
}

AudioResult<AudioDeviceID> JackAudioHardware::defaultDevice(AudioScope scope) const {
    std::lock_guard lock(table_.mutex);
    const AudioDeviceID device = defaultDeviceLocked(scope);
    if (device == kNoAudioDevice) return std::unexpected(kAudioUnknownDevice);
    return device;
}

AudioResult<std::string> JackAudioHardware::name(AudioDeviceID id) const {
    return table_.read<std::string>(id, [](const Device& d) { return d.name; });
}

AudioResult<std::string> JackAudioHardware::uid(AudioDeviceID id) const {
    return table_.read<std::string>(id, [](const Device& d) { return "jack:" + d.name; });
}

AudioResult<std::vector<uint32_t>> JackAudioHardware::streamConfiguration(AudioDeviceID id,
                                                                          AudioScope scope) const {
    return table_.read<std::vector<uint32_t>>(id, [scope](const Device& d) {
        const auto& ports = scope == AudioScope::input ? d.capturePorts : d.playbackPorts;
        // All ports of a direction form one entry: two capture ports give {2}, and none give an
        // empty list, not {0}.
        return ports.empty() ? std::vector<uint32_t>{}
                             : std::vector<uint32_t>{static_cast<uint32_t>(ports.size())};
    });
}

AudioResult<std::vector<AudioValueRange>>
JackAudioHardware::availableNominalSampleRates(AudioDeviceID id) const {
    // read() holds table_.mutex while the lambda runs, which is what guards sampleRate_ here and
    // bufferFrames_ below. A server at 48000 gives the single range 48000 to 48000.
    return table_.read<std::vector<AudioValueRange>>(id, [this](const Device&) {
        return std::vector<AudioValueRange>{{sampleRate_, sampleRate_}};
    });
}

AudioResult<double> JackAudioHardware::nominalSampleRate(AudioDeviceID id) const {
    return table_.read<double>(id, [this](const Device&) { return sampleRate_; });
}

AudioResult<uint32_t> JackAudioHardware::bufferFrameSize(AudioDeviceID id) const {
    return table_.read<uint32_t>(id, [this](const Device&) { return bufferFrames_; });
}

AudioStatus JackAudioHardware::setBufferFrameSize(AudioDeviceID id, uint32_t frames) {
    if (!hasDevice(id)) return kAudioUnknownDevice;
    return frames == 0 ? kAudioInvalidParameter : kAudioNoError;
}

AudioResult<AudioValueRange> JackAudioHardware::bufferFrameSizeRange(AudioDeviceID id) const {
    return table_.unknownProperty<AudioValueRange>(id);
}

AudioResult<std::string> JackAudioHardware::inputElementName(AudioDeviceID id, uint32_t) const {
    return table_.unknownProperty<std::string>(id);
}

AudioResult<std::unique_ptr<AudioStream>>
JackAudioHardware::openStream(const AudioStreamRequest& request) {
    JackAudioStream::Setup setup;
    {
        // Held only while the port names are copied, since opening the stream makes libjack calls
        // that can take long. A port that goes away in between makes the stream's start() fail.
        std::lock_guard lock(table_.mutex);
        const Device* device = table_.find(request.device);
        if (!device) return std::unexpected(kAudioUnknownDevice);
        const bool input = request.scope == AudioScope::input;
        const auto& ports = input ? device->capturePorts : device->playbackPorts;
        // An input needs a port for each channel, so 3 channels from 2 ports are refused. An
        // output may ask for more than there are, and the rate must equal the server's exactly.
        if (ports.empty() || (input && request.format.channels > ports.size()) ||
            request.format.sampleRate != sampleRate_)
            return std::unexpected(kAudioFormatNotSupported);
        // 6 output channels on 2 ports give 2 planes. 0 channels give none, which
        // JackAudioStream::open() refuses.
        const size_t planes = std::min<size_t>(request.format.channels, ports.size());
        setup.devicePorts.assign(ports.begin(), ports.begin() + static_cast<ptrdiff_t>(planes));
    }
    setup.serverName = options_.serverName;
    setup.clientName = nextStreamName(request.scope);
    setup.scope = request.scope;
    setup.connectPorts = request.connectPorts;
    setup.client = request.client;
    setup.queue = &queue_;
    setup.lost = request.lost;
    auto stream = JackAudioStream::open(std::move(setup));
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<AudioStream>(std::move(*stream));
}

} // namespace kr
