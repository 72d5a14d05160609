// The control surface's display and pad lights, sent as SysEx.
#include "Kerfin/KerfinState.h"
#include "MIDI/MIDIController.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "State/LooperState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kr {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHeader[] = {0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42};
constexpr size_t kLineCharacters = 16;

// Starts a SysEx message with the shared header. The closing 0xF7 is left to the caller, because
// the text lines are still to be appended.
Bytes message(std::initializer_list<uint8_t> body) {
    Bytes bytes(std::begin(kHeader), std::end(kHeader));
    bytes.insert(bytes.end(), body);
    return bytes;
}

void append(Bytes& bytes, std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
}

// The first 16 characters, every UTF-8 byte with its top bit cleared.
void appendLine(Bytes& bytes, std::string_view text) {
    // Finds where the 16th character ends, so the cut never falls inside a multi-byte character.
    // The limit counts characters, not bytes, so a line with accented letters can send more than
    // 16 bytes.
    size_t end = 0;
    for (size_t count = 0; count < kLineCharacters && end < text.size(); ++count) {
        ++end; // a lead byte, then its continuation bytes
        while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    for (const char c : text.substr(0, end))
        bytes.push_back(static_cast<uint8_t>(c) & 0x7F);
}

// Keeps a value within the seven bits that a SysEx data byte can hold.
uint8_t limited(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 127));
}

} // namespace

// Without a surface or a client the message is silently dropped, so callers needn't check first.
// Those that do check save themselves reading state and building messages.
void MIDIController::sendSysEx(const std::vector<uint8_t>& bytes) {
    if (destination_ == 0 || !client_) return;
    client_->send(destination_, bytes);
}

void MIDIController::sendDisplayInit() {
    sendSysEx(message({0x02, 0x02, 0x40, 0x6A, 0x21, 0xF7}));
}

void MIDIController::setDisplayText(std::string_view line1, std::string_view line2) {
    Bytes bytes = message({0x04, 0x02, 0x60, 0x01});
    appendLine(bytes, line1);
    append(bytes, {0x00, 0x02});
    appendLine(bytes, line2);
    bytes.push_back(0xF7);
    sendSysEx(bytes);
}

// The control type and value go into the message unmasked, so callers must keep both within
// 0...127; text alone is reduced to seven bits here.
void MIDIController::showInfoDisplay(std::string_view line1, std::string_view line2,
                                     uint8_t controlType, uint8_t value) {
    Bytes bytes = message({0x04, 0x02, 0x60, 0x1F, controlType, 0x02, value, 0x00, 0x00, 0x01});
    appendLine(bytes, line1);
    append(bytes, {0x00, 0x02});
    appendLine(bytes, line2);
    bytes.push_back(0xF7);
    sendSysEx(bytes);
}

// Both picture numbers are sent as they are and must stay below 128.
void MIDIController::setDisplayWithPictogram(std::string_view line1, std::string_view line2,
                                             uint8_t pic1, uint8_t pic2) {
    Bytes bytes = message({0x04, 0x02, 0x60, 0x1F, 0x07, 0x01, pic1, pic2, 0x01, 0x00, 0x01});
    appendLine(bytes, line1);
    append(bytes, {0x00, 0x02});
    appendLine(bytes, line2);
    append(bytes, {0x00, 0xF7});
    sendSysEx(bytes);
}

// Colour levels are data bytes too, so each must be 0...127 and not the usual 0...255.
void MIDIController::sendPadLight(uint8_t light, uint8_t red, uint8_t green, uint8_t blue) {
    sendSysEx(message({0x02, 0x02, 0x16, light, red, green, blue, 0xF7}));
}

void MIDIController::showParamOnDisplay(std::string_view target, float norm) {
    if (destination_ == 0) return;
    // A target without a display name is shown by its id.
    const std::string name(targetName(target).value_or(target));
    // Both numbers are cut off, not rounded: 0.5 shows "50%" and value 63. For a track volume this
    // is the controller's position, so 100% goes with a volume of 2.
    showInfoDisplay(name, std::to_string(static_cast<int64_t>(norm * 100)) + "%", 4,
                    limited(static_cast<int64_t>(norm * 127)));
}

// Recording is tested before playing, so "REC" wins when both are set. Reversed, recording at half
// speed with a loop reads "< REC 0.5x *"; even the longest text, 13 characters, fits the display
// line.
std::string MIDIController::transportString() const {
    std::string text = state_.tapeDir.get() == TapeDirection::reverse ? "< " : "> ";
    text += state_.isRecording.get() ? "REC" : state_.isPlaying.get() ? "PLAY" : "STOP";
    if (state_.tapeSpeed.get() == TapeSpeed::half) text += " 0.5x";
    if (state_.tapeSpeed.get() == TapeSpeed::doubled) text += " 2x";
    if (state_.loopActive.get()) text += " *";
    return text;
}

namespace {

// Tests recording first, as transportString does, so picture and text agree.
uint8_t transportPicture(const LooperState& state) {
    return state.isRecording.get() ? 3 : state.isPlaying.get() ? 2 : 0;
}

} // namespace

// Chooses one light's colour from the looper state. The flag tells a single changed light from a
// full repaint, and unlit colours are brighter in an update (25) than in a repaint (5).
void MIDIController::sendLooperLight(uint8_t light, bool update) {
    const bool playing = state_.isPlaying.get();
    const bool reversed = state_.tapeDir.get() == TapeDirection::reverse;
    const bool loop = state_.loopActive.get();
    const uint8_t dim = update ? 25 : 5;
    const TapeSpeed speed = state_.tapeSpeed.get();
    switch (light) {
    case 4:
        // In an update this light mixes two facts: green for playing, plus red for double or blue
        // for half speed. Playing at half speed gives 5, 80, 80. A full repaint shows playing
        // alone.
        if (update)
            sendPadLight(4, speed == TapeSpeed::doubled ? 90 : 5, playing ? 80 : 25,
                         speed == TapeSpeed::half ? 80 : 5);
        else
            sendPadLight(4, 0, playing ? 80 : 5, 0);
        break;
    case 5:
        sendPadLight(5, state_.isRecording.get() ? 100 : dim, 0, 0);
        break;
    case 7:
        sendPadLight(7, reversed ? 100 : dim, reversed ? 40 : 5, 0);
        break;
    case 11:
        sendPadLight(11, 0, loop ? 60 : dim, loop ? 80 : dim);
        break;
    case 6:
    case 8:
        sendPadLight(light, 15, 15, 15);
        break;
    default:
        sendPadLight(light, 0, 0, 64);
        break; // 9, 10: loop in and out
    }
}

// Paints the looper's whole view and records what it showed, so that the next updateFeedback sends
// only later changes.
void MIDIController::sendFullFeedback() {
    if (destination_ == 0) return;
    sendDisplayInit();
    for (uint8_t light = 4; light <= 11; ++light)
        sendLooperLight(light, false);
    // These must follow the state just painted; a stale value would make the next update resend a
    // light or miss a change.
    prevPlaying_ = state_.isPlaying.get();
    prevRecording_ = state_.isRecording.get();
    prevTapeDir_ = static_cast<int64_t>(state_.tapeDir.get());
    prevTapeSpeed_ = static_cast<int64_t>(state_.tapeSpeed.get());
    prevLoopActive_ = state_.loopActive.get();
    setDisplayWithPictogram("Korvalin", transportString(), state_.loopActive.get() ? 1 : 0,
                            transportPicture(state_));
}

// Runs on every tick of the feedback timer and compares the state with what the surface last
// showed, so an unchanged state sends nothing.
void MIDIController::updateFeedback() {
    if (destination_ == 0) return;
    if (kerfinState_) {
        const bool focused = kerfinState_->isFocused.get();
        // Looper and sampler share lights 4...11, so a change of focus needs a full repaint. The
        // full repaint also refreshes the remembered values, which is why nothing more is compared
        // in this tick.
        if (focused != prevKerfinFocused_) {
            prevKerfinFocused_ = focused;
            if (focused)
                sendKerfinFeedback(true);
            else
                sendFullFeedback();
            return;
        }
        if (focused) {
            updateKerfinFeedback();
            return;
        }
    } else if (prevKerfinFocused_) {
        // The sampler was taken away while it had focus, so the surface goes back to the looper's
        // view.
        prevKerfinFocused_ = false;
        sendFullFeedback();
        return;
    }
    bool sent = false;
    if (state_.isRecording.get() != prevRecording_) {
        sendLooperLight(5, true);
        prevRecording_ = state_.isRecording.get();
        sent = true;
    }
    const auto tapeDir = static_cast<int64_t>(state_.tapeDir.get());
    if (tapeDir != prevTapeDir_) {
        sendLooperLight(7, true);
        prevTapeDir_ = tapeDir;
        sent = true;
    }
    const auto tapeSpeed = static_cast<int64_t>(state_.tapeSpeed.get());
    // Speed and playing share light 4, so a change in either resends it and both remembered values
    // are refreshed together.
    if (tapeSpeed != prevTapeSpeed_ || state_.isPlaying.get() != prevPlaying_) {
        sendLooperLight(4, true);
        prevTapeSpeed_ = tapeSpeed;
        prevPlaying_ = state_.isPlaying.get();
        sent = true;
    }
    if (state_.loopActive.get() != prevLoopActive_) {
        sendLooperLight(11, true);
        prevLoopActive_ = state_.loopActive.get();
        sent = true;
    }
    // The text is sent once, after all lights, however many values changed in this tick.
    if (sent) setDisplayWithPictogram("Korvalin", transportString(), 0, transportPicture(state_));
}

MIDIController::KerfinPadState MIDIController::readKerfinPads(KerfinState& kerfin) const {
    KerfinPadState pads;
    pads.recording = kerfin.isRecording().get();
    pads.armed = kerfin.isRecordArmed().get();
    // The selected index and both lists are read under one lock, so they describe the same moment.
    std::lock_guard lock(kerfin.lock());
    const int64_t selected = kerfin.selectedSectionIndexLocked();
    const auto& reverse = kerfin.sectionReverse().get();
    const auto& loopMode = kerfin.sectionLoopMode().get();
    // With no valid selection, or a list shorter than the index, the defaults stay: not reversed,
    // loop mode 0. Each list is checked against its own size.
    if (selected >= 0 && selected < static_cast<int64_t>(reverse.size()))
        pads.reverse = reverse[static_cast<size_t>(selected)];
    if (selected >= 0 && selected < static_cast<int64_t>(loopMode.size()))
        pads.loopMode = loopMode[static_cast<size_t>(selected)];
    return pads;
}

// Maps lights to the pads handled in handleKerfinPad, light 4 being pad 0. Unlit pads keep a faint
// colour instead of going dark.
void MIDIController::sendKerfinLight(uint8_t light, const KerfinPadState& pad) {
    switch (light) {
    case 4:
        sendPadLight(4, 18, 18, 18);
        break;
    case 5: {
        // Red has three levels: 100 while recording, 80 when only armed, otherwise 15.
        sendPadLight(5, pad.recording ? 100 : pad.armed ? 80 : 15, 0, 0);
        break;
    }
    case 6:
        sendPadLight(6, pad.reverse ? 90 : 15, pad.reverse ? 35 : 8, 0);
        break;
    case 7:
        // Loop mode 1 brightens this light and mode 2 the next one, so at most one of the two is
        // bright.
        sendPadLight(7, 0, pad.loopMode == 1 ? 90 : 15, pad.loopMode == 1 ? 20 : 8);
        break;
    case 8:
        sendPadLight(8, pad.loopMode == 2 ? 60 : 10, 0, pad.loopMode == 2 ? 90 : 20);
        break;
    case 9:
        sendPadLight(9, 8, 18, 8);
        break;
    default:
        sendPadLight(light, 8, 8, 18);
        break; // 10, 11: divide and multiply
    }
}

std::string MIDIController::kerfinText(KerfinState& kerfin) const {
    const double bpm = kerfin.bpm();
    char tempo[32] = "--";
    // A tempo of 1 or less leaves the "--" in place. With 8 divisions at 120 the line reads "8 div
    // 120.0 BPM", exactly the 16 characters appendLine keeps.
    if (bpm > 1.0) std::snprintf(tempo, sizeof tempo, "%.1f BPM", bpm);
    return std::to_string(kerfin.divisions().get()) + " div  " + tempo;
}

void MIDIController::sendKerfinFeedback(bool) {
    if (destination_ == 0 || !kerfinState_) return;
    const KerfinPadState pads = readKerfinPads(*kerfinState_);
    for (uint8_t light = 4; light <= 11; ++light)
        sendKerfinLight(light, pads);
    // Recording and armed are folded into one flag, and updateKerfinFeedback must fold them the
    // same way for its comparison to hold.
    prevKerfinRecording_ = pads.recording || pads.armed;
    prevKerfinReverse_ = pads.reverse;
    prevKerfinLoopMode_ = pads.loopMode;
    setDisplayText("Kerfin", kerfinText(*kerfinState_));
}

void MIDIController::updateKerfinFeedback() {
    if (destination_ == 0 || !kerfinState_) return;
    const KerfinPadState pads = readKerfinPads(*kerfinState_);
    bool sent = false;
    if ((pads.recording || pads.armed) != prevKerfinRecording_) {
        sendKerfinLight(5, pads);
        prevKerfinRecording_ = pads.recording || pads.armed;
        sent = true;
    }
    if (pads.reverse != prevKerfinReverse_) {
        sendKerfinLight(6, pads);
        prevKerfinReverse_ = pads.reverse;
        sent = true;
    }
    // Both loop lights are resent because a move from mode 1 to mode 2 has to dim one and brighten
    // the other.
    if (pads.loopMode != prevKerfinLoopMode_) {
        sendKerfinLight(7, pads);
        sendKerfinLight(8, pads);
        prevKerfinLoopMode_ = pads.loopMode;
        sent = true;
    }
    if (sent) setDisplayText("Kerfin", kerfinText(*kerfinState_));
}

// Ends the grey of a pressed pad. The state is read afresh, so a toggle made by the press already
// shows in the colour.
void MIDIController::restoreKerfinPad(int64_t pad, KerfinState& kerfin) {
    if (destination_ == 0 || pad < 0 || pad > 7) return;
    sendKerfinLight(static_cast<uint8_t>(pad + 4), readKerfinPads(kerfin));
}

void MIDIController::startFeedbackTimer() {
    // The controller owns the timer and the timer owns this callback, so a strong reference would
    // form a cycle and keep the controller alive forever.
    std::weak_ptr<MIDIController> weak = weak_from_this();
    // Ticks on the main queue about every 67 ms. Calling this again replaces the earlier timer.
    feedbackTimer_ = std::make_unique<RepeatingTimer>(
        MainQueue::main(),
        std::chrono::duration_cast<MainQueue::Duration>(std::chrono::duration<double>(1.0 / 15.0)),
        [weak] {
            if (auto self = weak.lock()) self->updateFeedback();
        });
}

} // namespace kr
