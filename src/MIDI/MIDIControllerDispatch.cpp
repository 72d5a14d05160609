// Incoming messages: read on the receive thread, handled on the main queue.
#include "Audio/AUInstrumentRack.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "MIDI/ChannelVoiceWords.h"
#include "MIDI/MIDIController.h"
#include "Platform/Plugins/PluginBlocks.h"
#include "Platform/Queues/MainQueue.h"
#include "State/Actions.h"
#include "State/LooperState.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace kr {

namespace {

// A step is twice the squared magnitude but never less than this floor. At 200, magnitudes 1 to 10
// all move the looper by 200, and 11 is the first to exceed it with 242.
constexpr int64_t kLooperLeastStep = 200;
// With the lower floor of 100, magnitude 7 still gives 100 (2 * 49 is 98) and magnitude 8 gives
// 128.
constexpr int64_t kKerfinLeastStep = 100;
constexpr uint8_t kExportController = 118;
constexpr uint8_t kPadChannel = 9;
constexpr uint8_t kFirstPadNote = 36;
constexpr uint8_t kPressedPadLight = 75;

// A relative controller's step: 1...63 turn down by v, 65...127 up by 128 − v.
std::optional<int64_t> relativeStep(std::optional<uint8_t> value7, int64_t leastStep) {
    // Values 0 and 64 belong to neither direction and give no step. A message without a 7-bit
    // value, such as pitch bend, gives none either.
    if (!value7 || *value7 == 0 || *value7 == 64 || *value7 > 127) return std::nullopt;
    const int64_t direction = *value7 < 64 ? -1 : 1;
    const int64_t magnitude = *value7 < 64 ? *value7 : 128 - *value7;
    // Squaring makes fast turns travel much further than slow ones. With a floor of 200, 127 has
    // magnitude 1 and gives 200, 65 has magnitude 63 and gives 7938, and 63 gives -7938.
    return direction * std::max(2 * magnitude * magnitude, leastStep);
}

// List order decides: the first fitting entry wins, even if a later one names the channel exactly.
// The result points into the list, so it must not be kept once the list can change.
const MIDIMapping* firstMatch(const std::vector<MIDIMapping>& list, std::string_view type,
                              uint8_t id, uint8_t channel) {
    const auto it = std::ranges::find_if(list, [&](const MIDIMapping& m) {
        // Pitch bend has no controller number, so the number is ignored for it. Channel 255 in a
        // mapping stands for every channel.
        return m.type == type && (type == "pitchBend" || m.number == id) &&
               (m.channel == channel || m.channel == 255);
    });
    return it == list.end() ? nullptr : &*it;
}

// A missing value counts as a release, just like 0.
bool isPress(std::optional<uint8_t> value7) {
    return value7 && *value7 > 0;
}

// "trackVol<t>" with t 0...255: the mixer's learnable track volumes.
std::optional<int64_t> trackVolumeTarget(std::string_view target) {
    constexpr std::string_view prefix = "trackVol";
    if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
    const std::string_view digits = target.substr(prefix.size());
    int64_t track = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), track);
    // The digits must fill the whole rest of the name: "trackVol7" gives 7, while "trackVol7x" and
    // "trackVol256" give nothing. A number too large for the type is reported through error.
    if (error != std::errc{} || end != digits.data() + digits.size() || track > 255)
        return std::nullopt;
    return track;
}

} // namespace

// Splits each word into status, channel and two data bytes. For example, 0x20903C64 has status 9,
// channel 0, data1 60 and data2 100, and becomes a "note" with id 60 and value 100.
void MIDIController::handleMIDIEventList(const MidiEventList& list) {
    forEachChannelVoiceWord(list, [this](uint32_t word) {
        // Forwarding comes before the switch and the hop to the main queue, so hosted instruments
        // don't wait for the main queue's work.
        forwardToInstrument(word);
        const auto status = static_cast<uint8_t>((word >> 20) & 15);
        const auto channel = static_cast<uint8_t>((word >> 16) & 15);
        const auto data1 = static_cast<uint8_t>((word >> 8) & 127);
        const auto data2 = static_cast<uint8_t>(word & 127);
        std::string_view type;
        uint8_t id = data1;
        std::optional<uint8_t> value7;
        std::optional<uint16_t> value14;
        switch (status) {
        case 9:
            type = "note", value7 = data2;
            break;
        case 8:
            // A note off takes the same form as a note on with velocity 0, so the handlers need
            // only one test for a release. The release velocity is dropped.
            type = "note", value7 = 0;
            break;
        case 11:
            type = "cc", value7 = data2;
            break;
        case 14:
            // The first data byte holds the low seven bits: bytes 0 and 64 make 8192, the centre
            // of 0...16383. The id is fixed at 0 because data1 is part of the value here.
            type = "pitchBend", id = 0, value14 = static_cast<uint16_t>(data1 + 128 * data2);
            break;
        default:
            return; // pressure and program changes
        }
        // The command may run after the controller is gone, so it holds a weak reference and does
        // nothing if that fails to lock. The captured type views a string literal and therefore
        // stays valid until then.
        MainQueue::postCommand([weak = weak_from_this(), type, id, channel, value7, value14] {
            if (auto self = weak.lock()) self->handleMessage(type, id, channel, value7, value14);
        });
    });
}

void MIDIController::forwardToInstrument(uint32_t word) const {
    const auto status = (word >> 20) & 15;
    if (!instrumentRack_ || (status != 8 && status != 9 && status != 11 && status != 14)) return;
    const auto slot = auInstrumentChannels_.find(static_cast<uint8_t>((word >> 16) & 15));
    // Channels 0 and 1 play slot 0 and channel 2 plays slot 1; a channel missing from the table
    // isn't forwarded.
    if (slot == auInstrumentChannels_.end() || slot->second < 0 || slot->second > 1) return;
    if (auto block = instrumentRack_->midiBlock(slot->second)) {
        // The first byte keeps status and channel together, so a note on for channel 2 goes out as
        // 0x92.
        const uint8_t bytes[3] = {static_cast<uint8_t>((word >> 16) & 255),
                                  static_cast<uint8_t>((word >> 8) & 127),
                                  static_cast<uint8_t>(word & 127)};
        block->send(MidiBlock::kImmediateSampleTime, 0, bytes);
    }
}

// A true result also means that kerfinState_ is set, which handleKerfinPad relies on when it
// dereferences the pointer.
bool MIDIController::kerfinFocused() const {
    return kerfinState_ && kerfinState_->isFocused.get();
}

// Offers the message to one handler after another until one consumes it. The order is the
// priority: moving a step changes which control wins when several would accept the same message.
void MIDIController::handleMessage(std::string_view type, uint8_t id, uint8_t channel,
                                   std::optional<uint8_t> value7, std::optional<uint16_t> value14) {
    if (monitor_) {
        const int value = type == "pitchBend" ? value14.value_or(0) : value7.value_or(0);
        const InputMonitor::MIDIEvent event{lastSourceName_, std::string(type),
                                            channel,         id,
                                            value,           std::chrono::system_clock::now()};
        // When the monitor returns true the message is consumed, and neither bindings, learning
        // nor mappings see it.
        if (monitor_->pushMIDI(event)) return;
    }
    if (type == "cc" && id == kExportController && isPress(value7)) {
        if (onExportToKerfin_) onExportToKerfin_();
        return;
    }
    // Bindings come before learning, so a note or controller that already has a binding runs its
    // action instead of being learned.
    if (dispatchActionBinding(type, id, channel, value7, value14)) return;
    if (isLearning_ && learnTarget_) {
        learn(type, id, channel);
        return;
    }
    // While the sampler has focus, every note on this channel ends here, including notes outside
    // the eight pads, so none reaches the mappings.
    if (type == "note" && channel == kPadChannel && kerfinFocused()) {
        handleKerfinPad(id, value7);
        return;
    }
    if (type == "note" && channel == 0 && handleChannelZeroNote(id, value7)) return;
    if (kerfinFocused() && handleKerfinMapping(type, id, channel, value7, value14)) return;
    handleLooperMapping(type, id, channel, value7, value14);
}

// Notes 36...43 are pads 0...7, shown on lights 4...11. A press lights the pad grey and acts; the
// release repaints it from the state the press left behind.
bool MIDIController::handleKerfinPad(uint8_t id, std::optional<uint8_t> value7) {
    if (id < kFirstPadNote || id > kFirstPadNote + 7) return true;
    const int64_t pad = id - kFirstPadNote;
    KerfinState& kerfin = *kerfinState_;
    if (!isPress(value7)) {
        restoreKerfinPad(pad, kerfin);
        return true;
    }
    sendPadLight(static_cast<uint8_t>(pad + 4), kPressedPadLight, kPressedPadLight,
                 kPressedPadLight);
    switch (pad) {
    case 0:
        kerfin.stopAll();
        break;
    case 1:
        kerfin.toggleRecordArm();
        break;
    case 2:
        kerfin.toggleReverseSelected();
        break;
    case 3:
        kerfin.toggleForwardLoopSelected();
        break;
    case 4:
        kerfin.togglePingPongLoopSelected();
        break;
    case 5:
        kerfin.normalizeSelectedRegion();
        break;
    case 6:
        kerfin.divideDivisions();
        break;
    default:
        kerfin.multiplyDivisions();
        break;
    }
    return true;
}

// Returns true when the note is used up; on false, handleMessage goes on to try the mappings.
bool MIDIController::handleChannelZeroNote(uint8_t id, std::optional<uint8_t> value7) {
    constexpr uint8_t kFirstSectionNote = 48;
    if (kerfinFocused()) {
        std::weak_ptr<MIDIController> weak = weak_from_this();
        if (isPress(value7)) {
            // Runs as a later main queue command, so both the controller and kerfinState_ are
            // checked again when it executes.
            MainQueue::postCommand([weak, id, velocity = *value7] {
                auto self = weak.lock();
                if (!self || !self->kerfinState_) return;
                if (id == 41) self->kerfinState_->toggleRecordArm();
                // Notes 48...79 trigger sections 0...31, so note 50 plays section 2. Velocity is
                // scaled to at most 1.
                if (id >= kFirstSectionNote && id <= 79)
                    self->kerfinState_->triggerSection(id - kFirstSectionNote, id,
                                                       static_cast<float>(velocity) / 127.0f);
            });
        } else {
            MainQueue::postCommand([weak, id] {
                if (auto self = weak.lock(); self && self->kerfinState_)
                    self->kerfinState_->noteOff(id);
            });
        }
        return true;
    }
    if (id < kFirstSectionNote) return false;
    if (isPress(value7)) {
        // The latest pressed note owns the held section. After pressing 48 and then 50, releasing
        // 48 fails the comparison below and is left to the mappings; only releasing 50 ends the
        // section.
        activeSectionNote_ = id;
        actions_.triggerSection(id - kFirstSectionNote);
        return true;
    }
    if (activeSectionNote_ != id) return false;
    activeSectionNote_.reset();
    actions_.releaseSection();
    return true;
}

bool MIDIController::handleKerfinMapping(std::string_view type, uint8_t id, uint8_t channel,
                                         std::optional<uint8_t> value7, std::optional<uint16_t>) {
    const MIDIMapping* mapping = firstMatch(kerfinMappings_, type, id, channel);
    // Without a mapping to a known sampler target the message isn't consumed, and the looper's
    // mappings get their turn.
    if (!mapping || !kerfinTargetName(mapping->target)) return false;
    const auto step = relativeStep(value7, kKerfinLeastStep);
    if (!step) return true;
    if (const auto it = kerfinRelativeDispatch_.find(mapping->target);
        it != kerfinRelativeDispatch_.end())
        it->second(*step);
    // Centres the step on the 0...127 scale: a step of 100 shows 64, 7938 shows 126 and -7938
    // shows 1.
    showInfoDisplay("Kerfin", kerfinTargetName(mapping->target).value_or(mapping->target), 3,
                    static_cast<uint8_t>(std::clamp<int64_t>((*step + 8192) / 128, 0, 127)));
    return true;
}

void MIDIController::handleLooperMapping(std::string_view type, uint8_t id, uint8_t channel,
                                         std::optional<uint8_t> value7,
                                         std::optional<uint16_t> value14) {
    const MIDIMapping* mapping = firstMatch(mappings_, type, id, channel);
    if (!mapping) return;
    const std::string& target = mapping->target;
    const auto trackVolume = trackVolumeTarget(target);
    // The target's kind decides how the value is read: relative targets as a signed step,
    // continuous ones as a position, the rest as a button.
    if (targets_.relative.contains(target)) {
        const auto step = relativeStep(value7, kLooperLeastStep);
        if (!step) return;
        targets_.relative.find(target)->second(*step);
        if (target != "cursor") return;
        const int64_t length = state_.tapeLength.get();
        // An empty tape has length 0 and shows 0% instead of dividing by zero. A quarter of the
        // way along shows "25%" and value 31.
        const float f = length > 0
                            ? static_cast<float>(state_.headPos.get()) / static_cast<float>(length)
                            : 0.0f;
        showInfoDisplay(
            "Cursor", std::to_string(static_cast<int64_t>(f * 100)) + "%", 3,
            static_cast<uint8_t>(std::clamp<int64_t>(static_cast<int64_t>(f * 127), 0, 127)));
        return;
    }
    if (targets_.continuous.contains(target) || trackVolume) {
        // Either resolution is scaled so that full travel gives 1. Track volume doubles this, so
        // its controller covers 0...2.
        float norm = 0;
        if (value7) norm = static_cast<float>(*value7) / 127.0f;
        if (value14) norm = static_cast<float>(*value14) / 16383.0f;
        if (trackVolume)
            actions_.setTrackVol(*trackVolume, 2 * norm);
        else
            targets_.continuous.find(target)->second(norm);
        showParamOnDisplay(target, norm);
        return;
    }
    // Controllers count as pressed from 65 here, but from 64 in dispatchActionBinding. Pitch bend
    // carries no 7-bit value and so never presses a button.
    const bool pressed = type == "note" ? isPress(value7) : value7 && *value7 >= 65;
    if (!pressed) return;
    if (const auto it = targets_.toggles.find(target); it != targets_.toggles.end())
        it->second();
    else if (target == "refExtend")
        actions_.refExtend();
    else if (target == "kerfin" && onExportToKerfin_)
        onExportToKerfin_();
}

bool MIDIController::dispatchActionBinding(std::string_view type, uint8_t id, uint8_t channel,
                                           std::optional<uint8_t> value7, std::optional<uint16_t>) {
    // A binding for the exact channel beats one for channel 255. Pitch bend uses number 0 in both
    // keys.
    const std::string exact = actionKey(type, type == "pitchBend" ? 0 : id, channel);
    const std::string any = actionKey(type, type == "pitchBend" ? 0 : id, 255);
    auto found = actionBindings_.find(exact);
    if (found == actionBindings_.end()) found = actionBindings_.find(any);
    if (found == actionBindings_.end()) return false;
    const std::string& key = found->first;
    const ActionBindingEntry& entry = found->second;
    if (type == "note" || type == "cc") {
        const bool pressed = type == "note" ? isPress(value7) : value7 && *value7 >= 64;
        if (pressed) {
            // A controller can send many values while held. For an entry with a release, 70, 90,
            // 30 gives one press, nothing, then one release.
            if (type == "cc" && pressedActionKeys_.contains(key)) return true;
            if (entry.press) entry.press();
            // The stored key is the binding's own, so a binding for any channel has one pressed
            // state shared by all channels.
            if (entry.release) pressedActionKeys_.insert(key);
        } else if (pressedActionKeys_.erase(key) > 0 && entry.release) {
            entry.release();
        }
        // A bound note or controller is consumed even when nothing fired, so it never also drives
        // a mapping.
        return true;
    }
    if (type == "pitchBend") {
        if (entry.press) entry.press();
        return true;
    }
    return false;
}

} // namespace kr
