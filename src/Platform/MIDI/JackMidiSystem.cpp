#include "Platform/MIDI/JackMidiSystem.h"

#include "Platform/Audio/JackClients.h"
#include "Platform/MIDI/MidiPacketRing.h"
#include "Platform/MIDI/MidiReceiver.h"
#include "Platform/Queues/SerialQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <optional>
#include <string_view>

namespace kr {

namespace {

std::atomic<MidiObjectRef> nextRef{1};

// How often a client lost to a held call tries to open again.
constexpr auto kReopenPoll = std::chrono::seconds(1);

MidiObjectRef newRef() {
    return nextRef.fetch_add(1);
}

// One message waiting for the next cycle of the output port.
struct OutgoingMessage {
    static constexpr size_t kMaxBytes = 1024;
    uint32_t size = 0;
    std::array<uint8_t, kMaxBytes> bytes{};
};

// The endpoints of one direction, by port name, in the server's order.
struct EndpointTable {
    using Port = std::pair<std::string, MidiObjectRef>;
    std::vector<Port> ports;

    // Keeps the references of ports still there; new ones get new references.
    // Returns whether the names changed.
    bool refresh(const std::vector<std::string>& names) {
        std::vector<Port> next;
        for (const std::string& name : names) {
            const auto held = std::ranges::find(ports, name, &Port::first);
            next.emplace_back(name, held != ports.end() ? held->second : newRef());
        }
        const bool changed = !std::ranges::equal(ports, next, {}, &Port::first, &Port::first);
        ports = std::move(next);
        return changed;
    }
    bool holds(std::string_view name) const {
        return std::ranges::find(ports, name, &Port::first) != ports.end();
    }
    const std::string* name(MidiObjectRef ref) const {
        const auto it = std::ranges::find(ports, ref, &Port::second);
        return it == ports.end() ? nullptr : &it->first;
    }
    std::vector<MidiEndpoint> endpoints() const {
        std::vector<MidiEndpoint> list;
        for (const auto& [name, ref] : ports)
            list.push_back({ref, name});
        return list;
    }
};

} // namespace

class JackMidiClient final : public MidiClient {
public:
    JackMidiClient(JackMidiSystem& system, MidiSystem::NotifyHandler notify)
        : system_(system), notify_(std::move(notify)) {}

    ~JackMidiClient() override {
        {
            std::lock_guard lock(system_.clientsMutex_);
            std::erase(system_.clients_, this);
        }
        // Runs a loss already reported; later callbacks post nothing.
        worker_.stop();
        std::lock_guard lock(mutex_);
        if (client_) closeLocked(0);
        receiver_.reset();
    }

    // A client whose port lists do not come in time does not open.
    MidiStatus open(const std::string& name, const std::string& serverName) {
        name_ = std::string(kJackClientPrefix) + name;
        serverName_ = serverName;
        auto link = std::make_shared<Link>(*this);
        jack_client_t* client = openActive(link);
        if (!client) return kMidiServerUnavailable;
        std::lock_guard lock(mutex_);
        client_ = client;
        link_ = std::move(link);
        if (rescanLocked().has_value()) return kMidiNoError;
        closeLocked(0);
        return kMidiServerUnavailable;
    }

    MidiStatus createInputPort(const std::string& name, ReceiveHandler handler) override {
        std::lock_guard lock(mutex_);
        if (!client_) return kMidiServerUnavailable;
        if (input_.load()) return kMidiInvalidPort;
        receiver_ = std::make_unique<MidiReceiver>(std::move(handler));
        ring_ = &receiver_->addRing();
        if (MidiStatus status = registerPortLocked(name, JackPortIsInput, input_, inputName_))
            return status;
        inputShortName_ = name;
        inputPortRef_ = newRef();
        return kMidiNoError;
    }

    MidiStatus createOutputPort(const std::string& name) override {
        std::lock_guard lock(mutex_);
        if (!client_) return kMidiServerUnavailable;
        if (output_.load()) return kMidiInvalidPort;
        if (MidiStatus status = registerPortLocked(name, JackPortIsOutput, output_, outputName_))
            return status;
        outputShortName_ = name;
        outputPortRef_ = newRef();
        return kMidiNoError;
    }

    MidiObjectRef inputPort() const override { return inputPortRef_; }
    MidiObjectRef outputPort() const override { return outputPortRef_; }

    MidiStatus connectSource(MidiObjectRef source) override {
        std::lock_guard lock(mutex_);
        return wire(source, sources_, true);
    }

    MidiStatus disconnectSource(MidiObjectRef source) override {
        std::lock_guard lock(mutex_);
        return wire(source, sources_, false);
    }

    MidiStatus send(MidiObjectRef destination, std::span<const uint8_t> message) override {
        std::lock_guard lock(mutex_);
        if (!client_ || !output_.load()) return kMidiInvalidPort;
        const std::string* name = destinations_.name(destination);
        if (!name) return kMidiUnknownEndpoint;
        if (message.empty() || message.size() > OutgoingMessage::kMaxBytes)
            return kMidiMessageSendError;
        if (*name != sentTo_ && !connectOutputLocked(*name)) return kMidiMessageSendError;
        OutgoingMessage outgoing;
        outgoing.size = static_cast<uint32_t>(message.size());
        std::ranges::copy(message, outgoing.bytes.begin());
        return outgoing_.push(outgoing) ? kMidiNoError : kMidiMessageSendError;
    }

    std::vector<MidiEndpoint> endpoints(bool sources) const {
        std::lock_guard lock(mutex_);
        return sources ? sources_.endpoints() : destinations_.endpoints();
    }

private:
    using Link = JackCallbackLink<JackMidiClient>;

    // Our client, active, its callbacks reaching us through `link`; null
    // when none opens.
    jack_client_t* openActive(const std::shared_ptr<Link>& link) {
        jack_client_t* client = openJackClient(name_, serverName_);
        if (!client) return nullptr;
        jack_set_process_callback(client, &JackMidiClient::onProcess, link.get());
        jack_set_port_registration_callback(client, &JackMidiClient::onPort, link.get());
        jack_set_port_rename_callback(client, &JackMidiClient::onRename, link.get());
        jack_on_info_shutdown(client, &JackMidiClient::onShutdown, link.get());
        return activateOrClose(client, link) ? client : nullptr;
    }

    // On the worker, after a held call took the client: a fresh one with our
    // ports under their names, whose setup change has the owner connect anew.
    void reopen() {
        auto link = std::make_shared<Link>(*this);
        jack_client_t* client = openActive(link);
        if (!client) {
            worker_.postAfter(kReopenPoll, [this] { reopen(); });
            return;
        }
        {
            std::lock_guard lock(mutex_);
            client_ = client;
            link_ = std::move(link);
            if (inputPortRef_)
                registerPortLocked(inputShortName_, JackPortIsInput, input_, inputName_);
            if (client_ && outputPortRef_)
                registerPortLocked(outputShortName_, JackPortIsOutput, output_, outputName_);
            if (!client_) return;
            if (!rescanLocked().has_value()) return lostToHeldCallLocked();
        }
        if (notify_) notify_(MidiSystem::kSetupChanged);
    }

    // A call that did not return in time leaves the client in a state we
    // cannot know (a connection or a port may still come about after it) and
    // every call refused until it returns: the client goes as with a lost
    // server, and a fresh one opens once the server answers again.
    void lostToHeldCallLocked() {
        closeLocked(0);
        worker_.post([this] {
            if (notify_) notify_(MidiSystem::kSetupChanged);
        });
        worker_.postAfter(kReopenPoll, [this] { reopen(); });
    }

    MidiStatus registerPortLocked(const std::string& name, unsigned long flags,
                                  std::atomic<jack_port_t*>& port, std::string& fullName) {
        const auto registered = registerJackPort(client_, name, JACK_DEFAULT_MIDI_TYPE, flags);
        if (!registered) {
            lostToHeldCallLocked();
            return kMidiServerUnavailable;
        }
        if (!*registered) return kMidiInvalidPort;
        fullName = jack_port_name(*registered);
        port.store(*registered, std::memory_order_release);
        return kMidiNoError;
    }

    // The output port feeds one destination at a time: the one last sent to.
    // sentTo_ names what it is connected to, whatever fails on the way.
    bool connectOutputLocked(const std::string& destination) {
        if (!sentTo_.empty()) {
            // Whatever it answers, the old destination is no longer connected.
            if (!disconnectJackPorts(client_, outputName_, sentTo_)) {
                lostToHeldCallLocked();
                return false;
            }
            sentTo_.clear();
        }
        const auto status = connectJackPorts(client_, outputName_, destination);
        if (!status) {
            lostToHeldCallLocked();
            return false;
        }
        if (*status != 0 && *status != EEXIST) return false;
        sentTo_ = destination;
        awaitedPeer_.store(jack_port_by_name(client_, destination.c_str()),
                           std::memory_order_release);
        return true;
    }

    void closeLocked(pid_t lossThread) {
        input_.store(nullptr);
        output_.store(nullptr);
        link_->shut();
        closeJackClient(std::exchange(client_, nullptr), link_, lossThread);
        // Its connections went with it.
        sentTo_.clear();
        awaitedPeer_.store(nullptr);
        sources_.ports.clear();
        destinations_.ports.clear();
    }

    MidiStatus wire(MidiObjectRef source, const EndpointTable& table, bool connect) {
        if (!client_ || !input_.load()) return kMidiInvalidPort;
        const std::string* name = table.name(source);
        if (!name) return kMidiUnknownEndpoint;
        const auto status = connect ? connectJackPorts(client_, *name, inputName_)
                                    : disconnectJackPorts(client_, *name, inputName_);
        if (!status) {
            lostToHeldCallLocked();
            return kMidiServerUnavailable;
        }
        return *status == 0 || (connect && *status == EEXIST) ? kMidiNoError : kMidiInvalidPort;
    }

    // Nothing when the list did not come in time.
    std::optional<std::vector<std::string>> midiPorts(unsigned long flags) const {
        auto names = jackPortNames(client_, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names)
            std::erase_if(*names, [](const std::string& name) {
                return name.starts_with(kJackClientPrefix);
            });
        return names;
    }

    // Whether either list changed; nothing when they did not come in time.
    std::optional<bool> rescanLocked() {
        const auto sources = midiPorts(JackPortIsOutput);
        const auto destinations = midiPorts(JackPortIsInput);
        if (!sources || !destinations) return std::nullopt;
        const bool sourcesChanged = sources_.refresh(*sources);
        const bool destinationsChanged = destinations_.refresh(*destinations);
        return sourcesChanged || destinationsChanged;
    }

    // Only other clients' MIDI ports make a setup change: our own ports and
    // every audio port come and go without one. A port registered again
    // under a name the lists still hold counts too, as its connections went
    // with the old one.
    void setupChanged(std::optional<jack_port_id_t> registered) {
        {
            std::lock_guard lock(mutex_);
            if (!client_) return;
            const auto changed = rescanLocked();
            if (!changed) return lostToHeldCallLocked();
            if (!*changed && !(registered && listedLocked(*registered))) return;
        }
        if (notify_) notify_(MidiSystem::kSetupChanged);
    }

    bool listedLocked(jack_port_id_t id) const {
        jack_port_t* port = jack_port_by_id(client_, id);
        const char* name = port ? jack_port_name(port) : nullptr;
        return name && (sources_.holds(name) || destinations_.holds(name));
    }

    // A fresh client opens once a server of that name answers again.
    void serverLost(pid_t lossThread) {
        {
            std::lock_guard lock(mutex_);
            if (!client_) return;
            closeLocked(lossThread);
        }
        if (notify_) notify_(MidiSystem::kSetupChanged);
        worker_.postAfter(kReopenPoll, [this] { reopen(); });
    }

    static int onProcess(jack_nframes_t frames, void* arg) {
        Link::reach(arg, [frames](JackMidiClient& self) { self.process(frames); });
        return 0;
    }

    void process(jack_nframes_t frames) {
        if (jack_port_t* port = input_.load(std::memory_order_acquire)) {
            void* buffer = jack_port_get_buffer(port, frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                MidiEventPacket packet;
                if (jack_midi_event_get(&event, buffer, i) == 0 &&
                    packMidi1Message({event.buffer, event.size}, packet))
                    receiver_->deliver(*ring_, packet);
            }
        }
        if (jack_port_t* port = output_.load(std::memory_order_acquire)) {
            void* buffer = jack_port_get_buffer(port, frames);
            jack_midi_clear_buffer(buffer);
            if (peerConnected(port))
                while (outgoing_.pop(sending_))
                    jack_midi_event_write(buffer, 0, sending_.bytes.data(), sending_.size);
        }
    }

    // A new connection carries data only from the cycle whose graph holds it;
    // what is written before that is lost, so messages wait for it.
    bool peerConnected(jack_port_t* output) {
        jack_port_t* peer = awaitedPeer_.load(std::memory_order_acquire);
        if (!peer) return true;
        if (!jack_port_connected_to(output, jack_port_name(peer))) return false;
        awaitedPeer_.compare_exchange_strong(peer, nullptr, std::memory_order_relaxed);
        return true;
    }

    static void onPort(jack_port_id_t port, int registered, void* arg) {
        makeJackThreadSafeToCancel();
        const auto added = registered ? std::optional(port) : std::nullopt;
        Link::reach(arg, [added](JackMidiClient& self) {
            self.worker_.post([self = &self, added] { self->setupChanged(added); });
        });
    }

    static void onRename(jack_port_id_t port, const char*, const char*, void* arg) {
        onPort(port, 0, arg);
    }

    static void onShutdown(jack_status_t, const char*, void* arg) {
        JackCallbackScope scope;
        const pid_t thread = noteJackServerLost();
        Link::reach(arg, [thread](JackMidiClient& self) {
            self.worker_.post([self = &self, thread] { self->serverLost(thread); });
        });
    }

    JackMidiSystem& system_;
    MidiSystem::NotifyHandler notify_;
    std::string name_;
    std::string serverName_;
    mutable std::mutex mutex_; // the client, its link, its ports' names and the tables
    jack_client_t* client_ = nullptr;
    std::shared_ptr<Link> link_;
    std::atomic<jack_port_t*> input_{nullptr};
    std::atomic<jack_port_t*> output_{nullptr};
    std::string inputShortName_; // as created, for a fresh client
    std::string outputShortName_;
    std::string inputName_;
    std::string outputName_;
    MidiObjectRef inputPortRef_ = 0;
    MidiObjectRef outputPortRef_ = 0;
    std::unique_ptr<MidiReceiver> receiver_;
    MidiPacketRing* ring_ = nullptr;
    MidiRing<OutgoingMessage, 64> outgoing_; // a few full refreshes while a connection settles
    std::atomic<jack_port_t*> awaitedPeer_{nullptr};
    OutgoingMessage sending_; // the process callback's
    std::string sentTo_;
    EndpointTable sources_;
    EndpointTable destinations_;
    SerialQueue worker_{"korvalin.midi"};
};

std::unique_ptr<JackMidiSystem> JackMidiSystem::connect(Options options) {
    jack_client_t* probe =
        openJackClient(std::string(kJackClientPrefix) + "midi-probe", options.serverName);
    if (!probe) return nullptr;
    closeJackClient(probe);
    return std::unique_ptr<JackMidiSystem>(new JackMidiSystem(std::move(options)));
}

std::expected<std::unique_ptr<MidiClient>, MidiStatus>
JackMidiSystem::createClient(const std::string& name, NotifyHandler notify) {
    auto client = std::make_unique<JackMidiClient>(*this, std::move(notify));
    if (const MidiStatus status = client->open(name, options_.serverName); status != kMidiNoError)
        return std::unexpected(status);
    std::lock_guard lock(clientsMutex_);
    clients_.push_back(client.get());
    return client;
}

std::vector<MidiEndpoint> JackMidiSystem::sources() const {
    std::lock_guard lock(clientsMutex_);
    return clients_.empty() ? std::vector<MidiEndpoint>{} : clients_.front()->endpoints(true);
}

std::vector<MidiEndpoint> JackMidiSystem::destinations() const {
    std::lock_guard lock(clientsMutex_);
    return clients_.empty() ? std::vector<MidiEndpoint>{} : clients_.front()->endpoints(false);
}

} // namespace kr
