/*
 * Gives the ports of the ALSA sequencer stable references and opens them through RtMidi. A shared
 * table, guarded by a mutex, maps raw port names to references; a polling thread rescans it and
 * tells the registered clients when it changed. A client looks a reference up there, copies the
 * name out and opens an RtMidi port by it, one for each connected source and one for sending.
 * Incoming messages pass from RtMidi's thread through the source's ring to the client's receiver.
 * Clients share ownership of the table, so they may outlive the system.
 */
#include "Platform/MIDI/RtMidiSystem.h"

#include "Platform/MIDI/MidiReceiver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <rtmidi/RtMidi.h>
#include <vector>

namespace kr {

namespace {

constexpr const char* kClientName = "Korvalin";

// Once this callback is set, RtMidi hands its errors to it instead of printing or throwing them.
void quiet(RtMidiError::Type, const std::string&, void*) {
}

template <class Port> std::vector<std::string> portNames(Port& port) {
    std::vector<std::string> names;
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        // RtMidi's ALSA names start with the client name, so "Korvalin:In 130:0" is left out while
        // "Synth:Out 20:0" is kept.
        std::string name = port.getPortName(i);
        // Our own client's ports are not endpoints.
        if (!name.starts_with(std::string(kClientName) + ":")) names.push_back(std::move(name));
    }
    return names;
}

// Port numbers shift as devices come and go, so a name from the table is turned into an index only
// just before opening, on the object that will open it.
template <class Port> std::optional<unsigned> portIndex(Port& port, const std::string& name) {
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (port.getPortName(i) == name) return i;
    return std::nullopt;
}

} // namespace

// "Synth:Out 1 20:0" splits at the last space into "Synth:Out 1" and "20:0"; both sides of the
// colon are digits, so the first part is returned. "Synth 1" has no colon after the space and
// comes back whole, as does "Synth 20:".
std::string alsaPortDisplayName(std::string_view portName) {
    const size_t space = portName.rfind(' ');
    if (space == std::string_view::npos) return std::string(portName);
    const std::string_view numbers = portName.substr(space + 1);
    const size_t colon = numbers.find(':');
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (colon == std::string_view::npos || !digits(numbers.substr(0, colon)) ||
        !digits(numbers.substr(colon + 1)))
        return std::string(portName);
    return std::string(portName.substr(0, space));
}

class RtMidiClient;

struct RtMidiSystem::Ports {
    std::mutex mutex;
    // Raw RtMidi port names (unique, as they carry the numbers) by reference.
    std::vector<std::pair<std::string, MidiObjectRef>> sources;
    std::vector<std::pair<std::string, MidiObjectRef>> destinations;
    std::vector<RtMidiClient*> clients;
    MidiObjectRef nextRef = 1;
    RtMidiIn lister{RtMidi::LINUX_ALSA, kClientName};
    RtMidiOut outLister{RtMidi::LINUX_ALSA, kClientName};

    using Table = std::vector<std::pair<std::string, MidiObjectRef>>;

    // True when anything changed.
    bool refresh(Table& table, const std::vector<std::string>& names) {
        // With {A:1, B:2} held, nextRef at 3 and the names B and C, the result is {B:2, C:3}: B
        // keeps its reference and A's is dropped. If A returns later it gets a new one. A mere
        // change of order also counts as a change.
        Table next;
        for (const std::string& name : names) {
            const auto held = std::ranges::find(table, name, &Table::value_type::first);
            next.emplace_back(name, held != table.end() ? held->second : nextRef++);
        }
        const bool changed = next != table;
        table = std::move(next);
        return changed;
    }
    bool rescan() {
        std::lock_guard lock(mutex);
        // Both tables are refreshed before the results are combined; an || over the calls
        // themselves would skip the destinations whenever the sources changed.
        const bool inChanged = refresh(sources, portNames(lister));
        const bool outChanged = refresh(destinations, portNames(outLister));
        return inChanged || outChanged;
    }
    static std::vector<MidiEndpoint> endpoints(const Table& table) {
        std::vector<MidiEndpoint> list;
        for (const auto& [name, ref] : table)
            list.push_back({ref, alsaPortDisplayName(name)});
        return list;
    }
    // The pointer leads into the table and holds only under the mutex, so callers copy the name
    // before they unlock.
    static const std::string* name(const Table& table, MidiObjectRef ref) {
        const auto it = std::ranges::find(table, ref, &Table::value_type::second);
        return it == table.end() ? nullptr : &it->first;
    }
    void notifyAll();
};

class RtMidiClient final : public MidiClient {
public:
    RtMidiClient(std::shared_ptr<RtMidiSystem::Ports> ports, MidiSystem::NotifyHandler notify)
        : ports_(std::move(ports)), notify_(std::move(notify)) {
        std::lock_guard lock(ports_->mutex);
        ports_->clients.push_back(this);
    }

    ~RtMidiClient() override {
        {
            // Leaving the list first waits for a notification under way and keeps later ones from
            // reaching a client half torn down.
            std::lock_guard lock(ports_->mutex);
            std::erase(ports_->clients, this);
        }
        // The inputs' threads end before the rings go.
        inputs_.clear();
        receiver_.reset();
    }

    // Opens nothing yet: the name is kept for the RtMidi inputs that connectSource() opens, and
    // the receiver's presence marks the port as created.
    MidiStatus createInputPort(const std::string& name, ReceiveHandler handler) override {
        if (receiver_) return kMidiInvalidPort;
        receiver_ = std::make_unique<MidiReceiver>(std::move(handler));
        inputName_ = name;
        inputPort_ = nextPortRef();
        return kMidiNoError;
    }

    MidiStatus createOutputPort(const std::string& name) override {
        if (outputPort_ != 0) return kMidiInvalidPort;
        outputName_ = name;
        outputPort_ = nextPortRef();
        return kMidiNoError;
    }

    MidiObjectRef inputPort() const override { return inputPort_; }
    MidiObjectRef outputPort() const override { return outputPort_; }

    MidiStatus connectSource(MidiObjectRef source) override {
        if (!receiver_) return kMidiInvalidPort;
        if (inputs_.contains(source)) return kMidiNoError;
        // Copied so that the mutex is free while RtMidi opens the port.
        std::string name;
        {
            std::lock_guard lock(ports_->mutex);
            const std::string* found = RtMidiSystem::Ports::name(ports_->sources, source);
            if (!found) return kMidiUnknownEndpoint;
            name = *found;
        }
        try {
            // From here an early return or an exception destroys input, which closes its port and
            // gives the ring back. That destructor uses receiver and ring, so both are set first.
            auto input = std::make_unique<Input>();
            input->receiver = receiver_.get();
            input->ring = &receiver_->addRing();
            input->port = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kClientName);
            input->port->setErrorCallback(&quiet);
            const auto index = portIndex(*input->port, name);
            if (!index) return kMidiUnknownEndpoint;
            // RtMidi drops SysEx, timing and active sensing messages unless told otherwise.
            input->port->ignoreTypes(false, false, false);
            // Set before the port opens, so that no message goes to RtMidi's own queue instead.
            // The raw pointer stays valid, as moving the unique_ptr into the map leaves the Input
            // where it is.
            input->port->setCallback(&RtMidiClient::onMessage, input.get());
            input->port->openPort(*index, inputName_);
            inputs_.emplace(source, std::move(input));
            return kMidiNoError;
        } catch (const RtMidiError&) {
            return kMidiInvalidPort;
        }
    }

    MidiStatus disconnectSource(MidiObjectRef source) override {
        return inputs_.erase(source) ? kMidiNoError : kMidiUnknownEndpoint;
    }

    MidiStatus send(MidiObjectRef destination, std::span<const uint8_t> message) override {
        if (outputPort_ == 0) return kMidiInvalidPort;
        std::string name;
        {
            std::lock_guard lock(ports_->mutex);
            const std::string* found = RtMidiSystem::Ports::name(ports_->destinations, destination);
            if (!found) return kMidiUnknownEndpoint;
            name = *found;
        }
        try {
            // Messages in a row to one destination reuse the open port.
            if (name != outputTo_) {
                output_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
                output_->setErrorCallback(&quiet);
                const auto index = portIndex(*output_, name);
                if (!index) return kMidiUnknownEndpoint;
                output_->openPort(*index, outputName_);
                outputTo_ = name;
            }
            output_->sendMessage(message.data(), message.size());
            return kMidiNoError;
        } catch (const RtMidiError&) {
            outputTo_.clear();
            return kMidiMessageSendError;
        }
    }

    void notify() const {
        if (notify_) notify_(MidiSystem::kSetupChanged);
    }

private:
    struct Input {
        MidiReceiver* receiver = nullptr;
        MidiPacketRing* ring = nullptr;
        std::unique_ptr<RtMidiIn> port;
        // The port's thread ends before its ring goes.
        ~Input() {
            port.reset();
            receiver->removeRing(*ring);
        }
    };

    // Runs on the thread of this source's RtMidi input. The time stamp is dropped, and bytes that
    // do not pack into a packet are ignored.
    static void onMessage(double, std::vector<unsigned char>* message, void* arg) {
        auto* input = static_cast<Input*>(arg);
        MidiEventPacket packet;
        if (message && packMidi1Message(*message, packet))
            input->receiver->deliver(*input->ring, packet);
    }

    MidiObjectRef nextPortRef() {
        // Port references come from the endpoints' counter, so a port and an endpoint do not share
        // a number.
        std::lock_guard lock(ports_->mutex);
        return ports_->nextRef++;
    }

    std::shared_ptr<RtMidiSystem::Ports> ports_;
    MidiSystem::NotifyHandler notify_;
    std::unique_ptr<MidiReceiver> receiver_;
    std::map<MidiObjectRef, std::unique_ptr<Input>> inputs_;
    std::unique_ptr<RtMidiOut> output_;
    std::string outputTo_;
    std::string inputName_;
    std::string outputName_;
    MidiObjectRef inputPort_ = 0;
    MidiObjectRef outputPort_ = 0;
};

// The caller holds the mutex, so the list cannot change from another thread while the handlers
// run.
void RtMidiSystem::Ports::notifyAll() {
    for (RtMidiClient* client : clients)
        client->notify();
}

bool RtMidiSystem::sequencerPresent() {
    std::error_code error;
    return std::filesystem::exists("/dev/snd/seq", error);
}

std::unique_ptr<RtMidiSystem> RtMidiSystem::connect() {
    if (!sequencerPresent()) return nullptr;
    try {
        auto ports = std::make_shared<Ports>();
        ports->lister.setErrorCallback(&quiet);
        ports->outLister.setErrorCallback(&quiet);
        // Fills the tables before the poller starts, so the first lists are complete and ports
        // already there cause no notification.
        ports->rescan();
        return std::unique_ptr<RtMidiSystem>(new RtMidiSystem(std::move(ports)));
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// poller_ is the last member declared, so ports_ and stopping_ are ready when its thread starts.
RtMidiSystem::RtMidiSystem(std::shared_ptr<Ports> ports)
    : ports_(std::move(ports)), poller_([this] { poll(); }) {
}

RtMidiSystem::~RtMidiSystem() {
    stopping_.store(true);
    poller_.join();
}

void RtMidiSystem::poll() {
    while (!stopping_.load()) {
        // Ten sleeps of 100 ms make up the period, and checking between them lets the destructor's
        // join() return soon.
        for (int tick = 0; tick < 10 && !stopping_.load(); ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // rescan() has let go of the mutex before it is locked again below; one thread cannot hold
        // a std::mutex twice.
        if (stopping_.load() || !ports_->rescan()) continue;
        std::lock_guard lock(ports_->mutex);
        ports_->notifyAll();
    }
}

std::expected<std::unique_ptr<MidiClient>, MidiStatus>
RtMidiSystem::createClient(const std::string&, NotifyHandler notify) {
    return std::make_unique<RtMidiClient>(ports_, std::move(notify));
}

std::vector<MidiEndpoint> RtMidiSystem::sources() const {
    std::lock_guard lock(ports_->mutex);
    return Ports::endpoints(ports_->sources);
}

std::vector<MidiEndpoint> RtMidiSystem::destinations() const {
    std::lock_guard lock(ports_->mutex);
    return Ports::endpoints(ports_->destinations);
}

} // namespace kr
