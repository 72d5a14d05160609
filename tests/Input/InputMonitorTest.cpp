/*
 * Checks how an InputMonitor treats pushed keyboard, joystick, MIDI and OSC events under two
 * independent settings, the monitored source and the capture source. A push from the monitored
 * source is stored in that source's last-event field and returns true. A push from the armed
 * source may also be stored in pendingCapture, which has no effect on the return value.
 * Subscribers hear of a change before the push or assignment returns, so the tests compare counts
 * and values right after it.
 */
#include "Input/InputMonitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Monitor = InputMonitor;
using Source = BindingSource;

// One fixed time for all helpers. The timestamp takes part in event equality, so two events built
// from the same arguments compare equal only because they share it.
const Monitor::Timestamp kT0{1700000000s};

Monitor::KeyboardEvent key(bool pressed, Monitor::Timestamp at = kT0) {
    return {{"cmd", "r"}, pressed, at};
}
// The channel is the last parameter but is stored ahead of number and value. It counts from 0,
// while the text form counts from 1.
Monitor::MIDIEvent midi(std::string kind, int number, int value, int channel = 0) {
    return {"Pad Controller", std::move(kind), channel, number, value, kT0};
}

// Counts the notifications of every field.
struct Watched {
    // Declared before subscriptions, so the subscriptions are destroyed first, while the monitor
    // still exists.
    Monitor monitor;
    int heard = 0;
    std::vector<Subscription> subscriptions;

    Watched() {
        // The lambda keeps a pointer to this object, so a Watched has to stay where it was
        // constructed.
        const auto count = [this](const auto&) { ++heard; };
        subscriptions.push_back(monitor.monitoredSource.subscribe(count));
        subscriptions.push_back(monitor.captureSource.subscribe(count));
        subscriptions.push_back(monitor.pendingCapture.subscribe(count));
        subscriptions.push_back(monitor.lastKeyboard.subscribe(count));
        subscriptions.push_back(monitor.lastJoystick.subscribe(count));
        subscriptions.push_back(monitor.lastMIDI.subscribe(count));
        subscriptions.push_back(monitor.lastOSC.subscribe(count));
    }
};

// The count also covers monitoredSource, captureSource and pendingCapture, so zero means that no
// push touched the settings either.
TEST(InputMonitor, NothingWatchedOrArmedChangesNothing) {
    Watched w;
    EXPECT_FALSE(w.monitor.pushKeyboard(key(true)));
    EXPECT_FALSE(w.monitor.pushJoystick({"pad1", true, kT0}));
    EXPECT_FALSE(w.monitor.pushMIDI(midi("cc", 7, 127)));
    EXPECT_FALSE(w.monitor.pushOSC({"/play", "1.0", kT0}));
    EXPECT_EQ(w.heard, 0);
}

TEST(InputMonitor, PushesKeepTheWatchedSourcesLastEventAndReportIt) {
    Watched w;
    // This assignment is the first of the two notifications expected below; the joystick push is
    // the second, and the ignored keyboard push adds none.
    w.monitor.monitoredSource = Source::joystick;
    const Monitor::JoystickEvent pad{"pad3", true, kT0};
    EXPECT_TRUE(w.monitor.pushJoystick(pad));
    EXPECT_FALSE(w.monitor.pushKeyboard(key(true)));
    EXPECT_EQ(w.monitor.lastJoystick.get(), pad);
    EXPECT_EQ(w.monitor.lastKeyboard.get(), std::nullopt);
    EXPECT_EQ(w.heard, 2);

    // The result says that the source is watched, not that the stored value changed: an equal
    // event still returns true.
    EXPECT_TRUE(w.monitor.pushJoystick(pad));
    EXPECT_EQ(w.heard, 2) << "an equal event notifies nobody";
    EXPECT_TRUE(w.monitor.pushJoystick({"pad3", true, kT0 + 1ms}));
    EXPECT_EQ(w.heard, 3) << "the timestamp counts";
}

// Key and button presses are captured, releases are not. A note needs a value above 0, whereas
// "cc" and "pitchBend" are captured even at 0. Aftertouch is never taken, and an OSC event counts
// even with an empty argument.
TEST(InputMonitor, AnArmedCaptureTakesOnlyCapturableEventsOfItsSource) {
    struct Case {
        Source armed;
        std::function<bool(Monitor&)> push;
        bool captured;
    };
    const std::vector<Case> cases = {
        {Source::keyboard, [](Monitor& m) { return m.pushKeyboard(key(true)); }, true},
        {Source::keyboard, [](Monitor& m) { return m.pushKeyboard(key(false)); }, false},
        {Source::keyboard, [](Monitor& m) { return m.pushMIDI(midi("cc", 7, 1)); }, false},
        {Source::joystick,
         [](Monitor& m) {
             return m.pushJoystick({"pad1", true, kT0});
         },
         true},
        {Source::joystick,
         [](Monitor& m) {
             return m.pushJoystick({"pad1", false, kT0});
         },
         false},
        {Source::midi, [](Monitor& m) { return m.pushMIDI(midi("cc", 7, 0)); }, true},
        {Source::midi, [](Monitor& m) { return m.pushMIDI(midi("pitchBend", 0, 0)); }, true},
        {Source::midi, [](Monitor& m) { return m.pushMIDI(midi("note", 60, 1)); }, true},
        {Source::midi, [](Monitor& m) { return m.pushMIDI(midi("note", 60, 0)); }, false},
        {Source::midi, [](Monitor& m) { return m.pushMIDI(midi("aftertouch", 60, 9)); }, false},
        {Source::osc,
         [](Monitor& m) {
             return m.pushOSC({"/x", "", kT0});
         },
         true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh monitor for each case, because a captured event stays in pendingCapture and
        // would carry over into the next case.
        Monitor monitor;
        monitor.captureSource = cases[i].armed;
        EXPECT_FALSE(cases[i].push(monitor)) << "capture does not need monitoring, case " << i;
        EXPECT_EQ(monitor.pendingCapture.get().has_value(), cases[i].captured) << "case " << i;
    }
}

TEST(InputMonitor, AWatchedAndArmedMIDISourceCapturesTheNoteOnAfterANoteOff) {
    Monitor monitor;
    monitor.monitoredSource = Source::midi;
    monitor.captureSource = Source::midi;
    // A note with value 0 is a note-off: it is kept as the last event but leaves the capture
    // waiting for the next note-on.
    const auto off = midi("note", 60, 0);
    const auto on = midi("note", 62, 100);
    EXPECT_TRUE(monitor.pushMIDI(off));
    EXPECT_EQ(monitor.lastMIDI.get(), off);
    EXPECT_EQ(monitor.pendingCapture.get(), std::nullopt);
    EXPECT_TRUE(monitor.pushMIDI(on));
    EXPECT_EQ(monitor.pendingCapture.get(), Monitor::CapturedEvent(on));
    EXPECT_TRUE(monitor.pushMIDI(off));
    EXPECT_EQ(monitor.pendingCapture.get(), Monitor::CapturedEvent(on)) << "pushes never clear it";
}

TEST(InputMonitor, LeavingASourceClearsOnlyItsLastEvent) {
    Monitor monitor;
    monitor.monitoredSource = Source::midi;
    monitor.pushMIDI(midi("cc", 1, 2));
    monitor.monitoredSource = Source::keyboard;
    monitor.pushKeyboard(key(true));
    // Starts with a value, so that finding it empty at the end proves that the callback ran and
    // read a cleared field.
    std::optional<Monitor::KeyboardEvent> seenByWindow = key(false);
    // Reads lastKeyboard from inside the notification, which makes the order visible: the old
    // source's event must be gone before observers of monitoredSource are told.
    auto window = monitor.monitoredSource.subscribe(
        [&](const auto&) { seenByWindow = monitor.lastKeyboard.get(); });

    monitor.monitoredSource = Source::keyboard;
    EXPECT_EQ(monitor.lastKeyboard.get(), key(true)) << "the same value clears nothing";
    monitor.monitoredSource = Source::midi;
    EXPECT_EQ(monitor.lastKeyboard.get(), std::nullopt);
    EXPECT_EQ(seenByWindow, std::nullopt) << "cleared before the window hears of the change";
    EXPECT_EQ(monitor.lastMIDI.get(), std::nullopt) << "cleared when MIDI was left before";
    // Fills lastMIDI again, so the next step shows that switching monitoring off clears the field
    // just as a change of source does.
    monitor.pushMIDI(midi("cc", 1, 3));
    monitor.monitoredSource = std::nullopt;
    EXPECT_EQ(monitor.lastMIDI.get(), std::nullopt);
}

TEST(InputMonitor, MIDIEventsReadAsText) {
    // Channels print one higher than stored: 0 reads "ch1" and 15 reads "ch16". Value 0 turns the
    // velocity of a note into "off". A kind without a format of its own prints its raw name, then
    // channel, number and value.
    const std::vector<std::pair<Monitor::MIDIEvent, std::string>> cases = {
        {midi("cc", 7, 127), "CC7 ch1 = 127"},
        {midi("note", 60, 100), "Note 60 ch1 v100"},
        {midi("note", 60, 1, 9), "Note 60 ch10 v1"},
        {midi("note", 60, 0), "Note 60 ch1 off"},
        {midi("pitchBend", 0, 8192), "PitchBend ch1 = 8192"},
        {midi("aftertouch", 5, 64, 15), "aftertouch ch16 #5 = 64"},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(event.pretty(), text);
}

} // namespace
} // namespace kr
