#include "OSC/OSCController.h"

#include "Audio/FXSlotEffect.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "OSC/OSCEncode.h"
#include "OSC/OSCReader.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "State/Actions.h"
#include "State/LooperState.h"

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace kr {

namespace {

constexpr size_t kMaxDatagram = 65535;
constexpr std::chrono::seconds kDropReportInterval{1};

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Value rule: the first argument as a number; none for no argument or a string.
std::optional<float> valueOf(const std::vector<OSCValue>& args) {
    if (args.empty()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return static_cast<float>(*i);
    if (const auto* f = std::get_if<float>(&args[0])) return *f;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b ? 1.0f : 0.0f;
    return std::nullopt;
}

// Integer rule: the value rounded half away from zero, when finite and in range.
std::optional<int64_t> integerOf(const std::vector<OSCValue>& args) {
    const auto value = valueOf(args);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const double rounded = std::round(static_cast<double>(*value));
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(rounded);
}

// Toggle rule: runs unless the first argument says off.
bool toggleOn(const std::vector<OSCValue>& args) {
    if (args.empty()) return true;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return *i >= 1;
    if (const auto* f = std::get_if<float>(&args[0])) return *f > 0;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b;
    return true;
}

// Pressed rule: on without an argument; a NaN is off.
bool pressed(const std::vector<OSCValue>& args) {
    if (args.empty()) return true;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return *i > 0;
    if (const auto* f = std::get_if<float>(&args[0])) return *f > 0;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b;
    return true;
}

// min(v, 1), then up to 0: a NaN becomes 1 (std::clamp would keep it).
float unit(float v) {
    const float top = v < 1.0f ? v : 1.0f;
    return std::isnan(v) ? 1.0f : (top < 0.0f ? 0.0f : top);
}

// Any number of digits; leading zeros add nothing, and more than 19 others
// are out of range.
std::optional<int64_t> integerPart(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 19) return std::nullopt;
    __int128 value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    if (negative) value = -value;
    if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(value);
}

// One "/" off the front, then one of "kr/" or "korvalin/".
std::string normalizedPath(std::string_view address) {
    if (address.starts_with('/')) address.remove_prefix(1);
    if (address.starts_with("kr/"))
        address.remove_prefix(3);
    else if (address.starts_with("korvalin/"))
        address.remove_prefix(9);
    return std::string(address);
}

std::vector<std::string_view> partsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

std::string argsPretty(const std::vector<OSCValue>& args) {
    std::string text;
    for (const OSCValue& arg : args) {
        if (!text.empty()) text += ' ';
        if (const auto* i = std::get_if<int64_t>(&arg)) {
            text += std::to_string(*i);
        } else if (const auto* f = std::get_if<float>(&arg)) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.4g", static_cast<double>(*f));
            text += buffer;
        } else if (const auto* s = std::get_if<std::string>(&arg)) {
            text += '"' + *s + '"';
        } else {
            text += std::get<bool>(arg) ? "T" : "F";
        }
    }
    return text;
}

} // namespace

struct OSCController::Listener {
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint sender;
    std::vector<uint8_t> datagram = std::vector<uint8_t>(kMaxDatagram);
};

struct OSCController::Connection {
    std::optional<asio::ip::udp::socket> socket; // the queue's
    bool ready = false;
};

OSCController::OSCController(Actions& actions, uint16_t port, bool listenOnNetwork)
    : actions_(actions), udpPort_(port), listenOnNetwork_(listenOnNetwork), targets_(actions) {
}

OSCController::~OSCController() {
    queue_.sync([this] {
        closing_ = true;
        for (const auto& listener : listeners_)
            listener->socket.close();
        if (connection_ && connection_->socket) connection_->socket->close();
    });
    queue_.stop();
    listeners_.clear();
    if (connection_) connection_->socket.reset();
}

void OSCController::start() {
    if (udpPort_ == 0) {
        printLine("OSC: invalid port 0");
        return;
    }
    const std::string failed =
        "OSC: failed to start listener on port " + std::to_string(udpPort_) + ": ";
    const std::optional<std::string> error = queue_.sync([this] {
        auto error = openListeners();
        if (error) return error;
        printLine("OSC: listening on udp/" + std::to_string(udpPort_) +
                  (listenOnNetwork_ ? " (network)" : " (this computer only)"));
        for (const auto& listener : listeners_)
            receive(*listener);
        return error;
    });
    if (error) printLine(failed + *error);
}

// On the network: one dual-stack socket where IPv6 exists, else IPv4 alone.
// Otherwise 127.0.0.1, and ::1 too where the machine has it.
std::optional<std::string> OSCController::openListeners() {
    using asio::ip::udp;
    const auto open = [this](const udp::endpoint& at, bool dualStack) -> asio::error_code {
        asio::error_code code;
        udp::socket socket(queue_.context());
        socket.open(at.protocol(), code);
        if (!code && dualStack) socket.set_option(asio::ip::v6_only(false), code);
        if (!code) socket.bind(at, code);
        if (!code) listeners_.push_back(std::make_unique<Listener>(std::move(socket)));
        return code;
    };
    asio::error_code code;
    if (listenOnNetwork_) {
        if (open({udp::v6(), udpPort_}, true)) code = open({udp::v4(), udpPort_}, false);
    } else {
        code = open({asio::ip::address_v4::loopback(), udpPort_}, false);
        if (!code) open({asio::ip::address_v6::loopback(), udpPort_}, false);
    }
    if (code) return code.message();
    return std::nullopt;
}

void OSCController::receive(Listener& listener) {
    listener.socket.async_receive_from(
        asio::buffer(listener.datagram), listener.sender,
        [this, &listener](const asio::error_code& error, size_t size) {
            if (closing_) return;
            if (error == asio::error::operation_aborted) {
                // One line for the listener, however many sockets it has.
                if (&listener == listeners_.front().get()) printLine("OSC: listener cancelled");
            } else if (error) {
                printLine("OSC: listener failed: " + error.message());
            } else {
                handleDatagram(listener, size);
                receive(listener);
            }
        });
}

void OSCController::handleDatagram(Listener& listener, size_t size) {
    flows_.heard(listener.sender);
    if (size == 0) return;
    const OSCReader reader([this](std::string address, std::vector<OSCValue> args) {
        enqueue(std::move(address), std::move(args));
    });
    reader.handlePacket({listener.datagram.data(), size});
}

// Messages that set a value (a level, a pan, an effect parameter) replace one
// still waiting for the same target: only the newest value matters.
std::optional<std::string> OSCController::valueTarget(const std::string& address) const {
    std::string path = normalizedPath(address);
    const auto parts = partsOf(path);
    const size_t n = parts.size();
    const bool value = (n == 1 && targets_.continuous.contains(path)) ||
                       (n == 3 && parts[0] == "track" && integerPart(parts[1]) &&
                        (parts[2] == "vol" || parts[2] == "pan")) ||
                       (n == 4 && parts[0] == "fx" && (parts[1] == "in" || parts[1] == "out") &&
                        integerPart(parts[2]) &&
                        (parts[3] == "param1" || parts[3] == "param2" || parts[3] == "mix"));
    if (!value) return std::nullopt;
    return path;
}

void OSCController::enqueue(std::string address, std::vector<OSCValue> args) {
    auto target = valueTarget(address);
    switch (inbox_.push({std::move(address), std::move(args)}, std::move(target))) {
    case OSCInbox::Outcome::queued:
        MainQueue::postCommand([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drain();
        });
        break;
    case OSCInbox::Outcome::joined:
        break;
    case OSCInbox::Outcome::dropped:
        noteDrop();
        break;
    }
}

// At most one line a second, each with the drops since the one before.
void OSCController::noteDrop() {
    ++unreportedDrops_;
    if (dropReportDue_) return;
    const auto now = queue_.now();
    const auto due = lastDropReport_ ? *lastDropReport_ + kDropReportInterval : now;
    if (due <= now) {
        reportDrops();
        return;
    }
    dropReportDue_ = true;
    queue_.postAfter(due - now, [this] {
        if (!closing_) reportDrops();
    });
}

void OSCController::reportDrops() {
    if (unreportedDrops_ == 0) return;
    printLine("OSC: dropped " + std::to_string(unreportedDrops_) +
              " messages: too many were waiting");
    unreportedDrops_ = 0;
    dropReportDue_ = false;
    lastDropReport_ = queue_.now();
}

// A sender of unknown addresses can flood the log too: past kUnknownLinesPerSecond
// lines in a second, the rest are counted and said once the next second opens.
void OSCController::sayUnknown(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    if (now - unknownWindow_ >= std::chrono::seconds(1)) {
        if (unknownHidden_ > 0)
            printLine("OSC: " + std::to_string(unknownHidden_) +
                      " more lines about unknown addresses not shown");
        unknownWindow_ = now;
        unknownShown_ = 0;
        unknownHidden_ = 0;
    }
    if (unknownShown_ < kUnknownLinesPerSecond) {
        ++unknownShown_;
        printLine(line);
    } else {
        ++unknownHidden_;
    }
}

void OSCController::drain() {
    for (const auto& message : inbox_.take())
        dispatch(message.address, message.args);
}

size_t OSCController::flowCount() {
    return queue_.sync([this] { return flows_.size(); });
}

void OSCController::stop() {
    queue_.sync([this] {
        for (const auto& listener : listeners_)
            listener->socket.close();
    });
    // After the cancelled receive has run.
    queue_.sync([this] {
        flows_.clear();
        reportDrops();
    });
    detachOutbound();
}

void OSCController::dispatch(const std::string& address, const std::vector<OSCValue>& args) {
    if (monitor) {
        monitor->pushOSC({address, argsPretty(args), std::chrono::system_clock::now()});
        if (monitor->monitoredSource.get() == BindingSource::osc) return;
    }
    const std::string path = normalizedPath(address);
    if (dispatchBinding(path, args)) return;
    route(path, address, args);
}

bool OSCController::dispatchBinding(std::string_view path, const std::vector<OSCValue>& args) {
    if (!bindingStore || !registry) return false;
    for (const InputBinding& binding : bindingStore->bindings.get()) {
        if (binding.source != BindingSource::osc || !binding.oscPath ||
            normalizedPath(*binding.oscPath) != path)
            continue;
        if (pressed(args))
            registry->fire(binding.actionId);
        else
            registry->release(binding.actionId);
        return true;
    }
    return false;
}

void OSCController::route(const std::string& path, const std::string& address,
                          const std::vector<OSCValue>& args) {
    const auto parts = partsOf(path);
    const size_t n = parts.size();
    if (n >= 2 && parts[0] == "track") {
        if (const auto track = integerPart(parts[1])) {
            handleTrack(*track, n > 2 ? parts[2] : std::string_view{}, args);
            return;
        }
    }
    if (n >= 4 && parts[0] == "fx") {
        const auto slot = integerPart(parts[2]);
        if (slot && (parts[1] == "in" || parts[1] == "out"))
            handleFX(parts[1] == "in" ? RuntimeFXPlacement::inputRouting
                                      : RuntimeFXPlacement::trackOutput,
                     *slot, parts[3], args);
        return;
    }
    if (n >= 2 && parts[0] == "kerfin") {
        handleKerfin(parts[1], args);
        return;
    }
    if (n == 2 && parts[0] == "action") {
        if (!registry) return;
        if (pressed(args))
            registry->fire(parts[1]);
        else
            registry->release(parts[1]);
        return;
    }
    if (n == 2 && parts[0] == "section") {
        if (const auto index = integerPart(parts[1])) {
            actions_.triggerSection(*index);
            return;
        }
    }
    if (n == 1 && parts[0] == "midiTriggerMode") {
        if (const auto mode = integerOf(args)) actions_.setMidiTriggerMode(*mode);
        return;
    }
    if (const auto it = targets_.toggles.find(path); it != targets_.toggles.end()) {
        if (toggleOn(args)) it->second();
    } else if (const auto it = targets_.continuous.find(path); it != targets_.continuous.end()) {
        if (const auto value = valueOf(args)) it->second(unit(*value));
    } else if (const auto it = targets_.relative.find(path); it != targets_.relative.end()) {
        // A step of 0 frames is no move.
        if (const auto steps = integerOf(args); steps && *steps != 0) it->second(*steps);
    } else {
        sayUnknown("OSC: unknown target '" + path + "' (address " + address + ")");
    }
}

void OSCController::handleTrack(int64_t track, std::string_view sub,
                                const std::vector<OSCValue>& args) {
    if (sub == "vol") {
        if (const auto v = valueOf(args)) actions_.setTrackVol(track, 2 * unit(*v));
    } else if (sub == "pan") {
        if (const auto v = valueOf(args)) actions_.setTrackPan(track, 2 * unit(*v) - 1);
    } else if (sub == "mute") {
        actions_.setTrackMute(track, pressed(args));
    } else if (sub == "select") {
        actions_.selectTrack(track);
    } else {
        sayUnknown("OSC: unknown track sub '" + std::string(sub) + "'");
    }
}

void OSCController::handleFX(RuntimeFXPlacement placement, int64_t slot, std::string_view cmd,
                             const std::vector<OSCValue>& args) {
    if (cmd == "effect") {
        std::optional<FXSlotEffect> effect;
        if (!args.empty())
            if (const auto* name = std::get_if<std::string>(&args[0])) {
                std::string lower = *name;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                effect = fxSlotEffectFromRaw(lower);
            }
        if (const auto number = integerOf(args);
            number && *number >= 0 && *number < static_cast<int64_t>(kAllFXSlotEffects.size()))
            effect = kAllFXSlotEffects[static_cast<size_t>(*number)];
        if (effect) actions_.setFXSlotEffect(placement, slot, *effect);
    } else if (cmd == "param1" || cmd == "param2" || cmd == "mix") {
        const auto v = valueOf(args);
        if (!v) return;
        if (cmd == "param1") actions_.setFXSlotParam1(placement, slot, unit(*v));
        if (cmd == "param2") actions_.setFXSlotParam2(placement, slot, unit(*v));
        if (cmd == "mix") actions_.setFXSlotMix(placement, slot, unit(*v));
    } else if (cmd == "stage") {
        actions_.cycleFXSlotStage(placement, slot);
    } else if (cmd == "clear") {
        actions_.clearFXSlot(placement, slot);
    } else {
        sayUnknown("OSC: unknown fx cmd '" + std::string(cmd) + "'");
    }
}

void OSCController::handleKerfin(std::string_view cmd, const std::vector<OSCValue>& args) {
    constexpr int64_t kOSCTriggerIds = 20000;
    const bool known =
        cmd == "trigger" || cmd == "release" || cmd == "stop" || cmd == "gate" || cmd == "choke";
    if (!known) {
        sayUnknown("OSC: unknown kerfin cmd '" + std::string(cmd) + "'");
        return;
    }
    if (!kerfinState) return;
    KerfinState& kerfin = *kerfinState;
    if (cmd == "trigger") {
        if (const auto n = integerOf(args)) kerfin.triggerSection(*n, kOSCTriggerIds + *n, 1.0f);
    } else if (cmd == "release") {
        if (const auto n = integerOf(args)) kerfin.noteOff(kOSCTriggerIds + *n);
    } else if (cmd == "stop") {
        kerfin.stopAll();
    } else if (cmd == "gate") {
        kerfin.setGateMode(args.empty() ? !kerfin.gateMode().get() : pressed(args));
    } else {
        kerfin.setChokeMode(args.empty() ? !kerfin.chokeMode().get() : pressed(args));
    }
}

void OSCController::attachOutbound(const std::string& host, uint16_t port, int64_t hz,
                                   LooperState& looperState) {
    detachOutbound();
    if (port == 0) {
        printLine("OSC-out: invalid port 0");
        return;
    }
    auto outbound = std::make_shared<Connection>();
    queue_.post([this, outbound, host, port, hz] {
        using asio::ip::udp;
        asio::error_code code;
        udp::resolver resolver(queue_.context());
        const auto found = resolver.resolve(host, std::to_string(port), code);
        udp::socket socket(queue_.context());
        if (!code && !found.empty()) {
            const udp::endpoint endpoint = *found.begin();
            socket.open(endpoint.protocol(), code);
            if (!code) socket.connect(endpoint, code);
        }
        if (code) {
            printLine("OSC-out: failed: " + code.message());
            return;
        }
        outbound->socket.emplace(std::move(socket));
        outbound->ready = true;
        printLine("OSC-out: ready → " + host + ":" + std::to_string(port) + " at " +
                  std::to_string(hz) + " Hz");
    });
    connection_ = std::move(outbound);
    outbound_ = Outbound{host, port, std::clamp(hz, kMinPushHz, kMaxPushHz), &looperState};
    pushTimer_ = std::make_unique<RepeatingTimer>(
        MainQueue::main(), std::chrono::nanoseconds(1'000'000'000 / outbound_->hz),
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->pushState();
        });
}

void OSCController::detachOutbound() {
    pushTimer_.reset();
    outbound_.reset();
    if (auto outbound = std::exchange(connection_, nullptr)) {
        queue_.post([outbound] {
            if (!outbound->socket) return;
            outbound->socket->close();
            outbound->ready = false;
            printLine("OSC-out: cancelled");
        });
    }
}

std::vector<uint8_t> OSCController::stateBundle(const LooperState& s) {
    const auto flag = [](bool on) { return OSCArg{int64_t{on ? 1 : 0}}; };
    std::vector<OSCEncode::Bytes> messages;
    messages.push_back(OSCEncode::message(
        "/kr/transport",
        {flag(s.isPlaying.get()), flag(s.isRecording.get()), s.headPos.get(), s.loopIn.get(),
         s.loopOut.get(), flag(s.loopActive.get()), static_cast<int64_t>(s.tapeDir.get()),
         static_cast<int64_t>(s.tapeSpeed.get()), s.tapeLength.get(),
         static_cast<float>(s.sampleRate.get())}));
    const auto bpm = s.bpmInfo();
    messages.push_back(
        OSCEncode::message("/kr/bpm", {static_cast<float>(bpm.bpm), bpm.beats, bpm.bars}));
    messages.push_back(
        OSCEncode::message("/kr/meters", {s.peakInL.get(), s.peakInR.get(), s.peakOutL.get(),
                                          s.peakOutR.get(), s.busPeak.get()}));
    messages.push_back(OSCEncode::message(
        "/kr/tracks", {s.trackCount.get(), s.activeTrack.get(), s.syncedMaxWriteEnd.get()}));
    const auto at = [](const auto& list, int64_t index, auto fallback) {
        return index < static_cast<int64_t>(list.size()) ? list[static_cast<size_t>(index)]
                                                         : fallback;
    };
    for (int64_t t = 0; t < s.trackCount.get(); ++t)
        messages.push_back(OSCEncode::message(
            "/kr/track/" + std::to_string(t),
            {at(s.syncedTrackVols.get(), t, 1.0f), flag(at(s.syncedTrackMuted.get(), t, false)),
             at(s.syncedTrackSide.get(), t, int64_t{0}), at(s.syncedTrackPeakL.get(), t, 0.0f),
             at(s.syncedTrackPeakR.get(), t, 0.0f)}));
    messages.push_back(
        OSCEncode::message("/kr/flags", {flag(s.overwriteMode.get()), flag(s.linearInterp.get()),
                                         flag(s.cleanStack.get()), flag(s.busInputEnabled.get()),
                                         flag(s.autoLoopOnFirstRecord.get()),
                                         static_cast<int64_t>(s.midiTriggerMode.get())}));
    return OSCEncode::bundle(messages, 1);
}

void OSCController::pushState() {
    if (!outbound_ || !connection_) return;
    queue_.post([outbound = connection_, bundle = stateBundle(*outbound_->looperState)] {
        // A tick before the socket is ready is dropped.
        if (!outbound->ready) return;
        asio::error_code ignored;
        outbound->socket->send(asio::buffer(bundle), 0, ignored);
    });
}

} // namespace kr
