/*
 * Turns one received message into a call on the looper, the sampler or an action, chosen by the
 * address split at its slashes. route normalizes the address and offers it to the user's bindings
 * first; only when none takes it does routePath go through the fixed prefixes and then the three
 * maps of performer targets. Arguments are read through the OSCArgRules helpers, and where a
 * target needs a value that they do not yield, nothing is set. valueTarget stands apart from this
 * path: it only names the value a message would set and changes nothing.
 */
#include "OSC/OSCRouteTable.h"

#include "Audio/FXSlotEffect.h"
#include "Audio/RuntimeFXChainState.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputLog.h"
#include "Kerfin/KerfinState.h"
#include "OSC/OSCArgRules.h"
#include "OSC/OSCInbox.h"
#include "State/Actions.h"

#include <algorithm>
#include <cctype>

namespace kr {

using namespace OSCArgRules;

namespace {

// Any number of digits; leading zeros add nothing, and more than 19 others
// are out of range.
std::optional<int64_t> integerPart(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // One sign at most is taken off, so "+5" reads as 5 while "--5" and a lone "-" are refused by
    // the digit test below.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // For text of zeros only, the search gives npos, which min cuts to the whole length: "000"
    // becomes empty, passes the length test and reads as 0.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 19) return std::nullopt;
    // Nineteen digits can still exceed 64 bits, so the sum is built in 128 and tested only once
    // the sign is on: "-9223372036854775808" passes, the same digits without the sign do not.
    __int128 value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    if (negative) value = -value;
    if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(value);
}

// The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> partsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    while (from <= path.size()) {
        // Without a further slash the end of the path stands in, which puts from past the end and
        // stops the loop. Empty parts are left out, so "track//1/" splits just like "track/1".
        const size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// Exactly one of the two calls is made: a message that does not count as pressed is a release, not
// a message to ignore.
void fireOrRelease(ActionRegistry& registry, std::string_view id,
                   const std::vector<OSCValue>& args) {
    if (pressed(args))
        registry.fire(id);
    else
        registry.release(id);
}

} // namespace

OSCRouteTable::OSCRouteTable(Actions& actions) : actions_(actions), targets_(actions) {
}

// "/kr/track/1/vol", "kr/track/1/vol" and "track/1/vol" all become "track/1/vol". Only one prefix
// comes off, so "/kr/kr/x" leaves "kr/x".
std::string OSCRouteTable::normalizedPath(std::string_view address) {
    if (address.starts_with('/')) address.remove_prefix(1);
    if (address.starts_with("kr/"))
        address.remove_prefix(3);
    else if (address.starts_with("korvalin/"))
        address.remove_prefix(9);
    return std::string(address);
}

// Three levels, a track's volume and pan, three values of each effect slot
// of the two chains: each finds a place in the inbox's room for values.
static_assert(3 + 2 * Actions::kTrackLimit + 2 * RuntimeFXChainState::kSlotCount * 3 <=
              OSCInbox::kValueRoom);

// Only a target the looper holds: a made-up track or slot number is routed,
// and refused, like any other message. The key spells each number once, so
// that "track/01/vol" waits in the place of "track/1/vol".
std::optional<std::string> OSCRouteTable::valueTarget(std::string_view address) const {
    const std::string path = normalizedPath(address);
    const auto parts = partsOf(path);
    const size_t n = parts.size();
    // The whole path is looked up, as routePath does, so the key names the very target that would
    // be set.
    if (n == 1 && targets_.continuous.contains(path)) return path;
    const auto within = [](std::string_view part, int64_t count) -> std::optional<int64_t> {
        const auto number = integerPart(part);
        if (number && *number >= 0 && *number < count) return number;
        return std::nullopt;
    };
    if (n == 3 && parts[0] == "track" && (parts[2] == "vol" || parts[2] == "pan"))
        if (const auto track = within(parts[1], Actions::kTrackLimit))
            return "track/" + std::to_string(*track) + "/" + std::string(parts[2]);
    if (n == 4 && parts[0] == "fx" && (parts[1] == "in" || parts[1] == "out") &&
        (parts[3] == "param1" || parts[3] == "param2" || parts[3] == "mix"))
        if (const auto slot = within(parts[2], RuntimeFXChainState::kSlotCount))
            return "fx/" + std::string(parts[1]) + "/" + std::to_string(*slot) + "/" +
                   std::string(parts[3]);
    // Steps, toggles and actions get no key, because each message counts: if a waiting step of 2
    // were replaced by a newer 3, two of the five frames would be lost.
    return std::nullopt;
}

void OSCRouteTable::route(const std::string& address, const std::vector<OSCValue>& args,
                          const Reach& reach) {
    const std::string path = normalizedPath(address);
    // A binding comes before the built-in targets, so one stored for "track/1/vol" takes that
    // address away from the volume.
    if (routeBinding(path, args, reach)) return;
    routePath(path, address, args, reach);
}

bool OSCRouteTable::routeBinding(std::string_view path, const std::vector<OSCValue>& args,
                                 const Reach& reach) {
    if (!reach.bindingStore || !reach.registry) return false;
    for (const InputBinding& binding : reach.bindingStore->bindings.get()) {
        // The stored path is normalized like the received one, so a binding on "/kr/go" also
        // answers "go". The comparison is by text, not by number: "track/01/vol" does not match a
        // binding on "track/1/vol". The first match in stored order wins and ends the search.
        if (binding.source != BindingSource::osc || !binding.oscPath ||
            normalizedPath(*binding.oscPath) != path)
            continue;
        fireOrRelease(*reach.registry, binding.actionId, args);
        return true;
    }
    return false;
}

void OSCRouteTable::routePath(const std::string& path, const std::string& address,
                              const std::vector<OSCValue>& args, const Reach& reach) {
    const auto parts = partsOf(path);
    const size_t n = parts.size();
    if (n >= 2 && parts[0] == "track") {
        // Without a number here the path goes on to the maps below. "track/3" alone is passed on
        // with an empty sub, which routeTrack reports as unknown.
        if (const auto track = integerPart(parts[1])) {
            routeTrack(*track, n > 2 ? parts[2] : std::string_view{}, args);
            return;
        }
    }
    if (n >= 4 && parts[0] == "fx") {
        const auto slot = integerPart(parts[2]);
        if (slot && (parts[1] == "in" || parts[1] == "out"))
            routeFX(parts[1] == "in" ? RuntimeFXPlacement::inputRouting
                                     : RuntimeFXPlacement::trackOutput,
                    *slot, parts[3], args);
        return;
    }
    if (n >= 2 && parts[0] == "kerfin") {
        routeKerfin(parts[1], args, reach.kerfinState);
        return;
    }
    // An action id that itself holds a slash splits into more than two parts and cannot be named
    // here; a binding can still reach it.
    if (n == 2 && parts[0] == "action") {
        if (reach.registry) fireOrRelease(*reach.registry, parts[1], args);
        return;
    }
    if (n == 2 && parts[0] == "section") {
        // The address alone carries the index, so no argument is needed.
        if (const auto index = integerPart(parts[1])) {
            actions_.triggerSection(*index);
            return;
        }
    }
    if (n == 1 && parts[0] == "midiTriggerMode") {
        if (const auto mode = integerOf(args)) actions_.setMidiTriggerMode(*mode);
        return;
    }
    // The first map that holds the path decides how the argument is read: as a switch, as a level
    // passed through unit, or as a whole number of steps.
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

void OSCRouteTable::routeTrack(int64_t track, std::string_view sub,
                               const std::vector<OSCValue>& args) {
    if (sub == "vol") {
        // The volume covers twice the unit range: a unit value of 0.5 sets 1.0, and 1 sets 2.0.
        if (const auto v = valueOf(args)) actions_.setTrackVol(track, 2 * unit(*v));
    } else if (sub == "pan") {
        // Moves the unit range to -1...1: 0 gives -1, 0.5 gives the centre 0, 1 gives 1.
        if (const auto v = valueOf(args)) actions_.setTrackPan(track, 2 * unit(*v) - 1);
    } else if (sub == "mute") {
        // Sets the state the argument states instead of flipping it, so a repeated message changes
        // nothing.
        actions_.setTrackMute(track, pressed(args));
    } else if (sub == "select") {
        actions_.selectTrack(track);
    } else {
        sayUnknown("OSC: unknown track sub '" + std::string(sub) + "'");
    }
}

void OSCRouteTable::routeFX(RuntimeFXPlacement placement, int64_t slot, std::string_view cmd,
                            const std::vector<OSCValue>& args) {
    if (cmd == "effect") {
        std::optional<FXSlotEffect> effect;
        if (!args.empty())
            if (const auto* name = std::get_if<std::string>(&args[0])) {
                // Lowered in a copy before the lookup, so the case a sender writes does not
                // matter. The cast to unsigned char is needed because tolower is undefined for
                // negative values, which bytes outside ASCII can be.
                std::string lower = *name;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                effect = fxSlotEffectFromRaw(lower);
            }
        // A number is an index into kAllFXSlotEffects, so the order of that list is part of what
        // senders depend on: reordering it changes the effect an existing number picks. An index
        // out of range leaves the slot as it was.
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

void OSCRouteTable::routeKerfin(std::string_view cmd, const std::vector<OSCValue>& args,
                                KerfinState* kerfinState) {
    // trigger and release have to form the same id from the same number: trigger 3 starts 20003,
    // and release 3 ends 20003.
    constexpr int64_t kOSCTriggerIds = 20000;
    const bool known =
        cmd == "trigger" || cmd == "release" || cmd == "stop" || cmd == "gate" || cmd == "choke";
    // Tested before the sampler's presence, so a misspelt command is reported even when there is
    // no sampler.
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
        // Without an argument the current mode is flipped; with one it is set to what the argument
        // says. Choke below follows the same rule.
        kerfin.setGateMode(args.empty() ? !kerfin.gateMode().get() : pressed(args));
    } else {
        kerfin.setChokeMode(args.empty() ? !kerfin.chokeMode().get() : pressed(args));
    }
}

// A sender of unknown addresses can flood the log too: past the limit, the
// rest are counted and said once the next second opens.
void OSCRouteTable::sayUnknown(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    // A window opens with an unknown line, not by a timer. Of 50 lines within one second 20 are
    // printed and 30 counted; the count is said by the first unknown line that arrives a second or
    // more after the window opened.
    if (now - unknownWindow_ >= std::chrono::seconds(1)) {
        if (unknownHidden_ > 0)
            printInputLine("OSC: " + std::to_string(unknownHidden_) +
                           " more lines about unknown addresses not shown");
        unknownWindow_ = now;
        unknownShown_ = 0;
        unknownHidden_ = 0;
    }
    if (unknownShown_ < kUnknownLinesPerSecond) {
        ++unknownShown_;
        printInputLine(line);
    } else {
        ++unknownHidden_;
    }
}

} // namespace kr
