/*
 * Connects the looper to MIDI devices and keeps the tables that tie messages to actions. Starting
 * opens a client with its ports, connects sources and the output named in the configuration, loads
 * the mappings and starts the feedback timer; a change in the MIDI setup repeats the device steps
 * on the main queue. The configuration file is read afresh for each of these steps, so a changed
 * setting must be saved before the step that depends on it. Device lists and the learn state are
 * also written to the looper state.
 */
#include "MIDI/MIDIController.h"

#include "Kerfin/KerfinState.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kr {

namespace {

void printLine(const std::string& line) {
    // Flushed per line, so the text appears at once even when the output goes to a pipe or a file.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <size_t N>
std::optional<std::string_view> findName(const std::array<MIDIController::TargetName, N>& names,
                                         std::string_view id) {
    const auto it = std::ranges::find(names, id, &MIDIController::TargetName::id);
    if (it == names.end()) return std::nullopt;
    return it->name;
}

} // namespace

MIDIController::MIDIController(Actions& actions, LooperState& state)
    : actions_(actions), state_(state), targets_(actions) {
    buildKerfinDispatchTables();
}

MIDIController::~MIDIController() {
    // The receive thread reads this object: it ends first.
    client_.reset();
}

// The text under which an action is bound: note 36 on channel 9 gives "note:36:9". Binding and
// lookup must build it the same way, so both should go through here.
std::string MIDIController::actionKey(std::string_view kind, int64_t number, int64_t channel) {
    return std::string(kind) + ":" + std::to_string(number) + ":" + std::to_string(channel);
}

const std::array<MIDIController::TargetName, 23>& MIDIController::targetNames() {
    // clang-format off
    static constexpr std::array<TargetName, 23> names{{
        {"playStop", "Play/Stop"},         {"recToggle", "Record"},
        {"rewind", "Rewind"},              {"revToggle", "Reverse"},
        {"speedHalf", "Half Speed"},       {"speedDouble", "Double Speed"},
        {"clear", "Clear"},                {"loopSetIn", "Loop In"},
        {"loopSetOut", "Loop Out"},        {"loopToggle", "Loop Toggle"},
        {"linearInterp", "Linear Interp"}, {"cleanStack", "Clean Stack"},
        {"cursor", "Cursor"},              {"overwriteToggle", "Overwrite"},
        {"chew", "Chew"},                  {"flatten", "Flatten"},
        {"eat", "Eat"},                    {"popRef", "Pop Ref"},
        {"divMultiply", "Div x2"},         {"divDivide", "Div /2"},
        {"inputVol", "Input Volume"},      {"inputPan", "Input Pan"},
        {"playVol", "Play Volume"},
    }};
    // clang-format on
    return names;
}

std::optional<std::string_view> MIDIController::targetName(std::string_view id) {
    return findName(targetNames(), id);
}

const std::array<MIDIController::TargetName, 6>& MIDIController::kerfinTargetNames() {
    static constexpr std::array<TargetName, 6> names{{
        {"chSampleStart", "Sample Start"},
        {"chSampleEnd", "Sample End"},
        {"chRegionStart", "Region Start"},
        {"chRegionEnd", "Region End"},
        {"chPitch", "Region Pitch"},
        {"chVolume", "Region Volume"},
    }};
    return names;
}

std::optional<std::string_view> MIDIController::kerfinTargetName(std::string_view id) {
    return findName(kerfinTargetNames(), id);
}

// Each entry is type, number, channel and target, with channels counted from 0, so 9 is the tenth.
// A target may have several entries, as "playStop" has; loadMappings has to allow for that.
const std::vector<MIDIMapping>& MIDIController::defaultMappings() {
    static const std::vector<MIDIMapping> defaults{
        {"note", 36, 9, "playStop"},     {"note", 0, 0, "playStop"},
        {"note", 37, 9, "recToggle"},    {"note", 38, 9, "rewind"},
        {"note", 39, 9, "revToggle"},    {"note", 40, 9, "clear"},
        {"note", 41, 9, "loopSetIn"},    {"note", 42, 9, "loopSetOut"},
        {"note", 43, 9, "loopToggle"},   {"pitchBend", 0, 3, "playVol"},
        {"pitchBend", 0, 1, "inputVol"}, {"pitchBend", 0, 2, "inputPan"},
        {"cc", 28, 0, "cursor"},
    };
    return defaults;
}

void MIDIController::buildKerfinDispatchTables() {
    // The table belongs to this object, so it never outlives it; the sampler
    // is read when the operation runs. Each routine takes the sampler's lock.
    const auto on = [this](void (*operation)(KerfinState&, int64_t)) {
        // The operation pointer is copied into the inner function, which outlives this call.
        // Without a sampler the entry does nothing.
        return [this, operation](int64_t delta) {
            if (kerfinState_) operation(*kerfinState_, delta);
        };
    };
    kerfinRelativeDispatch_ = {
        {"chSampleStart", on([](KerfinState& k, int64_t d) { k.moveGlobalStart(d); })},
        {"chSampleEnd", on([](KerfinState& k, int64_t d) { k.moveGlobalEnd(d); })},
        {"chRegionStart", on([](KerfinState& k, int64_t d) { k.scrubSectionStart(d); })},
        {"chRegionEnd", on([](KerfinState& k, int64_t d) { k.scrubSectionEnd(d); })},
        {"chPitch", on([](KerfinState& k, int64_t d) { k.adjustSelectedPitch(0, d); })},
        {"chVolume", on([](KerfinState& k, int64_t d) {
             // One step is 0.002 of gain, so a delta of 5 raises it by 0.01 and -5 lowers it by as
             // much.
             k.adjustSelectedSectionGain(static_cast<float>(d) * 0.002f);
         })},
    };
}

// Needs the controller to be owned by a shared_ptr, or the weak pointer is empty and setup changes
// are ignored. Without a client nothing further is set up, mappings included; a port that fails is
// only printed and the start goes on.
void MIDIController::start() {
    std::weak_ptr<MIDIController> weak = weak_from_this();
    auto client = MidiSystem::system().createClient("Korvalin", [weak](int32_t messageId) {
        if (messageId != MidiSystem::kSetupChanged) return;
        // Moves the work to the main queue. The controller may be gone by the time it runs, hence
        // the weak pointer.
        MainQueue::postCommand([weak] {
            if (auto self = weak.lock()) {
                self->enumerateDevices();
                self->connectSources();
                self->connectDestination();
            }
        });
    });
    if (!client) {
        printLine("MIDI: client failed (" + std::to_string(client.error()) + ")");
        return;
    }
    client_ = std::move(*client);
    // The client and its receive thread end before this object does.
    if (const MidiStatus status = client_->createInputPort(
            "Korvalin In", [this](const MidiEventList& list) { handleMIDIEventList(list); });
        status != kMidiNoError)
        printLine("MIDI: input port failed (" + std::to_string(status) + ")");
    if (const MidiStatus status = client_->createOutputPort("Korvalin Out"); status != kMidiNoError)
        printLine("MIDI: output port failed (" + std::to_string(status) + ")");
    inputPort_ = client_->inputPort();
    outputPort_ = client_->outputPort();
    connectSources();
    connectDestination();
    loadMappings();
    enumerateDevices();
    startFeedbackTimer();
    printLine("MIDI: started (" + std::to_string(mappings_.size()) +
              " mappings, output: " + (destination_ != 0 ? "connected" : "none") + ")");
}

// Replaces both published lists with the names present now; endpoints without a name are left out.
void MIDIController::enumerateDevices() {
    const auto names = [](const std::vector<MidiEndpoint>& endpoints) {
        std::vector<std::string> named;
        for (const MidiEndpoint& endpoint : endpoints)
            if (endpoint.name) named.push_back(*endpoint.name);
        return named;
    };
    const MidiSystem& system = MidiSystem::system();
    state_.midiSources = names(system.sources());
    state_.midiDestinations = names(system.destinations());
}

// Can be called again after each setup change. With no input name configured every source is
// connected, otherwise only those of that name.
void MIDIController::connectSources() {
    if (!client_) return;
    const auto wanted = KorvalinConfig::load(actions_.configFolder()).mcuInputName;
    const auto sources = MidiSystem::system().sources();
    // Sources gone took their connections with them.
    std::erase_if(connected_, [&](const MidiEndpoint& held) {
        return std::ranges::find(sources, held.ref, &MidiEndpoint::ref) == sources.end();
    });
    std::optional<MidiEndpoint> last;
    for (const MidiEndpoint& source : sources) {
        if (wanted && source.name != wanted) continue;
        if (client_->connectSource(source.ref) != kMidiNoError) continue;
        // A source held from an earlier call is connected again but must not be listed twice.
        if (std::ranges::find(connected_, source.ref, &MidiEndpoint::ref) == connected_.end())
            connected_.push_back(source);
        printLine("MIDI in: " + source.name.value_or("?"));
        last = source;
    }
    // The last source connected in this pass gives the name. If there was none, or it has no name,
    // the earlier name stays.
    if (last && last->name) lastSourceName_ = *last->name;
}

void MIDIController::connectDestination() {
    const auto wanted = KorvalinConfig::load(actions_.configFolder()).mcuOutputName;
    // 0 means no output. Leaving here also matters for the search below: an absent name would
    // compare equal to an endpoint that has none and pick it.
    if (!wanted) {
        destination_ = 0;
        return;
    }
    const auto destinations = MidiSystem::system().destinations();
    const auto found = std::ranges::find(destinations, wanted, &MidiEndpoint::name);
    if (found == destinations.end()) {
        destination_ = 0;
        printLine("MIDI: output '" + *wanted + "' not found");
        return;
    }
    destination_ = found->ref;
    printLine("MIDI out: " + *wanted);
    sendFullFeedback();
}

void MIDIController::disconnectAllSources() {
    if (!client_) return;
    // Goes through every source of the system rather than the held list, so it does not depend on
    // that list being complete.
    for (const MidiEndpoint& source : MidiSystem::system().sources())
        client_->disconnectSource(source.ref);
    connected_.clear();
}

std::vector<std::string> MIDIController::connectedSources() const {
    std::vector<std::string> names;
    for (const MidiEndpoint& source : connected_)
        names.push_back(source.name.value_or("?"));
    return names;
}

// Changes the output in a fixed order: clear the old device, save the name, then connect.
void MIDIController::setMCUOutput(const std::optional<std::string>& name) {
    // The lights and display are cleared while destination_ still names the old device; after the
    // switch they could no longer be reached.
    if (destination_ != 0) {
        for (uint8_t light = 4; light <= 11; ++light)
            sendPadLight(light, 0, 0, 0);
        setDisplayText("", "");
    }
    auto config = KorvalinConfig::load(actions_.configFolder());
    config.mcuOutputName = name;
    // connectDestination takes the name from the file, so the save has to come first.
    config.save(actions_.configFolder());
    state_.mcuOutputName = name;
    connectDestination();
}

// Switching either way drops a chosen target, so a new learning session starts with none.
void MIDIController::toggleLearnMode() {
    isLearning_ = !isLearning_;
    learnTarget_.reset();
    state_.midiLearnActive = isLearning_;
    state_.midiLearnTarget = std::nullopt;
    printLine(std::string("MIDI: learn ") + (isLearning_ ? "ON" : "OFF"));
}

void MIDIController::setLearnTarget(std::optional<std::string> target) {
    // Published before the move below empties the argument.
    state_.midiLearnTarget = target;
    learnTarget_ = std::move(target);
}

void MIDIController::loadMappings() {
    auto config = KorvalinConfig::load(actions_.configFolder());
    // Worked on in place: a user's list may hold a million mappings.
    std::vector<MIDIMapping>& list = config.midiMappings;
    // An empty list counts as no mappings at all, so a user who removes every one gets the
    // defaults back at the next load.
    if (list.empty()) {
        list = defaultMappings();
        config.save(actions_.configFolder());
    }
    // Which targets are missing is decided before any is added.
    std::vector<MIDIMapping> missing;
    // "playStop" has two defaults. Were entries added during the search, the first would make the
    // second look present and it would be dropped. A user who has any mapping for a target gets no
    // default for it.
    std::ranges::copy_if(defaultMappings(), std::back_inserter(missing), [&](const auto& fallback) {
        return std::ranges::find(list, fallback.target, &MIDIMapping::target) == list.end();
    });
    for (const MIDIMapping& fallback : missing) {
        list.push_back(fallback);
        printLine("MIDI: auto-added default mapping for " + fallback.target);
    }
    if (!missing.empty()) config.save(actions_.configFolder());
    mappings_ = std::move(list);
    kerfinMappings_ = std::move(config.kerfinMidiMappings);
}

void MIDIController::bindAction(const std::string& key, ActionBindingEntry entry) {
    // A later binding with the same key replaces the earlier one, so the last in the store's order
    // wins.
    actionBindings_.insert_or_assign(key, std::move(entry));
}

void MIDIController::clearActionBindings() {
    actionBindings_.clear();
    // Held keys are forgotten with the table, since the actions they were pressed for are no
    // longer bound.
    pressedActionKeys_.clear();
}

// Ties the message to the chosen target and saves it. The caller must make sure a target is set,
// as it is read unchecked. Learn mode itself stays on afterwards, ready for another target.
void MIDIController::learn(std::string_view type, uint8_t id, uint8_t channel) {
    const std::string target = *learnTarget_;
    // Sampler targets live in a list of their own, in memory and in the configuration.
    const bool sampler = kerfinTargetName(target) || kerfinRelativeDispatch_.contains(target);
    std::vector<MIDIMapping>& list = sampler ? kerfinMappings_ : mappings_;
    // Within the list a message keeps one target and a target one message. Learning note 50 on
    // channel 0 for "playStop" removes both of its default entries and whatever that note did
    // before.
    std::erase_if(list, [&](const MIDIMapping& m) {
        return (m.type == type && m.number == id && m.channel == channel) || m.target == target;
    });
    list.push_back({std::string(type), id, channel, target});
    // Loaded afresh so that only this one list changes and the other saved settings are kept.
    auto config = KorvalinConfig::load(actions_.configFolder());
    (sampler ? config.kerfinMidiMappings : config.midiMappings) = list;
    config.save(actions_.configFolder());

    // Channels are stored from 0 but shown from 1, so 9 prints as "ch10".
    const std::string channelText = " ch" + std::to_string(channel + 1);
    const std::string message = type == "note"        ? "Note " + std::to_string(id) + channelText
                                : type == "pitchBend" ? "PB" + channelText
                                                      : "CC" + std::to_string(id) + channelText;
    // Tries the sampler's names, then the looper's, and falls back to the bare id.
    const std::string name(kerfinTargetName(target).value_or(targetName(target).value_or(target)));
    printLine("MIDI: " + message + " → " + name);
    learnTarget_.reset();
    state_.midiLearnTarget = std::nullopt;
}

} // namespace kr
