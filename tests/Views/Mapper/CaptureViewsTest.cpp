/*
 * Checks how a caught input is matched against existing bindings, first through the plain
 * CaptureConflicts functions and then through the capture views. In the view tests a shown view
 * arms the shared InputMonitor for its own source, pushed events become its caught text, and the
 * BindingStore's list decides whether the banner appears and the button says Remap. Clicking save
 * hands the new binding and the ids it replaces to a callback, which the fixture records without
 * touching the store. A view must be shown before events are pushed, since showing is what arms
 * the monitor.
 */
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Views/Mapper/CaptureConflicts.h"
#include "Views/Mapper/ConflictBanner.h"
#include "Views/Mapper/JoystickCaptureView.h"
#include "Views/Mapper/KeyBindings.h"
#include "Views/Mapper/KeyboardCaptureView.h"
#include "Views/Mapper/MIDICaptureView.h"
#include "Views/Mapper/OSCCaptureView.h"
#include "Views/Mapper/SaveButton.h"
#include "Views/ViewsApp.h"
#include "support/TempDir.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using testing::ElementsAre;

// Channel 255 stands for any channel, while nullopt leaves the binding without one. The two match
// differently, as MIDIChannelRule shows.
InputBinding midi(std::string action, std::string kind, int64_t number,
                  std::optional<int64_t> channel) {
    return {.source = BindingSource::midi,
            .actionId = std::move(action),
            .context = "main",
            .midiKind = std::move(kind),
            .midiNumber = number,
            .midiChannel = channel};
}

// Keeps order and duplicates, so the expectations also pin the order in which conflicts come back.
std::vector<std::string> actionsOf(const std::vector<InputBinding>& list) {
    std::vector<std::string> out;
    for (const InputBinding& binding : list)
        out.push_back(binding.actionId);
    return out;
}

// The channel counts from 0, so 2 is displayed as ch3.
InputMonitor::MIDIEvent midiEvent(std::string kind, int channel, int number) {
    return {.source = "",
            .kind = std::move(kind),
            .channel = channel,
            .number = number,
            .value = 100,
            .timestamp = {}};
}

// Kind and number must agree first, which rules out other_number and note in both lookups. The
// channel then decides among the five bindings for cc 7.
TEST(CaptureConflicts, MIDIChannelRule) {
    const std::vector<InputBinding> list = {
        midi("any", "cc", 7, 255), midi("five", "cc", 7, 5), midi("none", "cc", 7, std::nullopt),
        midi("three", "cc", 7, 3), midi("two", "cc", 7, 2),  midi("other_number", "cc", 8, 2),
        midi("note", "note", 7, 2)};
    // Asking for channel 2 finds the binding on 2 and the one on 255. The binding without a
    // channel isn't taken as any channel here.
    EXPECT_THAT(actionsOf(CaptureConflicts::midi(list, "cc", 7, 2, "target")),
                ElementsAre("any", "two"));
    // Asking for 255 matches whatever channel a binding has, even none.
    EXPECT_THAT(actionsOf(CaptureConflicts::midi(list, "cc", 7, 255, "target")),
                ElementsAre("any", "five", "none", "three", "two"));

    // Pitch bend ignores the number: 42 is asked for, yet bindings with 0 and 99 match. Only the
    // channel rules out bend_c, with 4 against 1.
    const std::vector<InputBinding> bends = {midi("bend_a", "pitchBend", 0, 1),
                                             midi("bend_b", "pitchBend", 99, 255),
                                             midi("bend_c", "pitchBend", 0, 4)};
    EXPECT_THAT(actionsOf(CaptureConflicts::midi(bends, "pitchBend", 42, 1, "target")),
                ElementsAre("bend_a", "bend_b"));
    // An action never conflicts with itself: five bindings match, and leaving out "any" makes
    // four.
    EXPECT_EQ(CaptureConflicts::midi(list, "cc", 7, 255, "any").size(), 4u);
}

// Chords are compared key by key in order, so reversed and shorter don't match, and the binding in
// the main context is left out too. The two equal bindings of first both stay, because each is a
// binding of its own to replace.
TEST(CaptureConflicts, KeyboardJoystickAndOSCRules) {
    const std::vector<InputBinding> list = {
        keys("reversed", {"shift", "cmd", "r"}), keys("in_main", {"cmd", "shift", "r"}, "main"),
        keys("target", {"cmd", "shift", "r"}),   keys("first", {"cmd", "shift", "r"}),
        keys("first", {"cmd", "shift", "r"}),    keys("shorter", {"cmd", "shift"})};
    EXPECT_THAT(actionsOf(CaptureConflicts::keyboard(list, {"cmd", "shift", "r"}, "target")),
                ElementsAre("first", "first"));
    // Only reversed has this key order, and it is the target itself, so nothing is left.
    EXPECT_TRUE(CaptureConflicts::keyboard(list, {"shift", "cmd", "r"}, "reversed").empty());

    // For pads, b drops out by its main context and c because pad5 must match whole, not as the
    // start of pad50. The OSC binding in the main context does count.
    const std::vector<InputBinding> pads = {
        {.source = BindingSource::joystick, .actionId = "a", .context = "global", .pad = "pad5"},
        {.source = BindingSource::joystick, .actionId = "b", .context = "main", .pad = "pad5"},
        {.source = BindingSource::joystick, .actionId = "c", .context = "global", .pad = "pad50"},
        {.source = BindingSource::osc, .actionId = "d", .context = "main", .oscPath = "/pad5"}};
    EXPECT_THAT(actionsOf(CaptureConflicts::joystick(pads, "pad5", "target")), ElementsAre("a"));
    EXPECT_THAT(actionsOf(CaptureConflicts::osc(pads, "/pad5", "target")), ElementsAre("d"));
    // The path is compared as it stands; a trailing space is enough to make it a different one.
    EXPECT_TRUE(CaptureConflicts::osc(pads, "/pad5 ", "target").empty());
}

TEST(CaptureConflicts, BannerNamesAndMIDIDisplay) {
    ActionRegistry registry;
    registry.registerAction({.id = "play_stop", .name = "Play / Stop"});
    // Names come back one per binding, repeats included. An action missing from the registry
    // appears under its id, so a stale binding can still be named.
    EXPECT_THAT(CaptureConflicts::names({keys("play_stop", {"a"}), keys("play_stop", {"a"}),
                                         keys("gone_action", {"a"})},
                                        registry),
                ElementsAre("Play / Stop", "Play / Stop", "gone_action"));

    struct Case {
        std::string kind;
        int64_t number, channel;
        std::string text;
    };
    // Displayed channels are one higher than stored ones, and 255 gets no special text here, hence
    // ch256. Pitch bend leaves out its number, and a kind without its own wording falls back to
    // the raw kind with a # before the number.
    for (const Case& c : std::vector<Case>{{"cc", 7, 0, "CC7 ch1"},
                                           {"note", 60, 9, "Note 60 ch10"},
                                           {"pitchBend", 0, 2, "PitchBend ch3"},
                                           {"aftertouch", 5, 255, "aftertouch #5 ch256"}})
        EXPECT_EQ(CaptureConflicts::display(c.kind, c.number, c.channel), c.text);
}

// One call of the save callback: the new binding and the ids of the bindings it is to replace.
struct Saved {
    InputBinding input;
    std::vector<UUID> replacing;
};

// Two actions are registered: record is the default target, and play_stop owns the bindings that
// get in its way.
class CaptureViewsTest : public testing::Test {
protected:
    CaptureViewsTest() {
        registry.registerAction({.id = "play_stop", .name = "Play / Stop"});
        registry.registerAction({.id = "record", .name = "Record"});
    }

    // The callback captures the fixture, so a view made from these inputs must not outlive the
    // test. Bindings of the target action don't count as conflicts.
    CaptureInputs inputs(const std::string& target = "record") {
        return {store,
                monitor,
                registry,
                QColor(230, 153, 51),
                target,
                [this](const InputBinding& input, const std::vector<UUID>& replacing) {
                    saved.push_back({input, replacing});
                }};
    }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
    test::TempDir folder;
    // Works in the temporary folder, which is declared first so that it is still there when the
    // store is destroyed.
    BindingStore store{folder.path()};
    InputMonitor monitor;
    ActionRegistry registry;
    std::vector<Saved> saved;
};

TEST_F(CaptureViewsTest, KeyboardViewFollowsItsOwnSourceOnly) {
    KeyboardCaptureView view(inputs());
    view.show();
    EXPECT_EQ(monitor.captureSource.get(), BindingSource::keyboard);
    EXPECT_EQ(view.caughtText(), "…");
    // Nothing is caught yet, so there is nothing to save. isVisibleTo() asks about the button
    // itself, relative to the view.
    EXPECT_FALSE(view.saveButton().isVisibleTo(&view));

    monitor.pushKeyboard({.chord = {"cmd", "shift", "r"}, .pressed = true, .timestamp = {}});
    EXPECT_EQ(view.caughtText(), "cmd + shift + r");
    // A new chord replaces the one before; keys are not added up.
    monitor.pushKeyboard({.chord = {"r"}, .pressed = true, .timestamp = {}});
    EXPECT_EQ(view.caughtText(), "r");
    // Set directly, past the monitor's check of the armed source, to show that the view itself
    // ignores another source's event. Clearing the pending capture doesn't wipe the caught chord
    // either.
    monitor.pendingCapture = InputMonitor::CapturedEvent(
        InputMonitor::JoystickEvent{.pad = "pad5", .pressed = true, .timestamp = {}});
    monitor.pendingCapture = std::nullopt;
    EXPECT_EQ(view.caughtText(), "r");
    EXPECT_TRUE(view.saveButton().isVisibleTo(&view));
    EXPECT_EQ(view.saveButton().text(), "Save");
}

// The binding on space is there from the start but shares no chord with cmd + k, so the banner
// stays hidden until the two real conflicts arrive.
TEST_F(CaptureViewsTest, BannerFollowsTheListWhileShownAndSaveHandsOverTheIds) {
    store.add(keys("play_stop", {"space"}));
    KeyboardCaptureView view(inputs());
    view.show();
    monitor.pushKeyboard({.chord = {"cmd", "k"}, .pressed = true, .timestamp = {}});
    EXPECT_FALSE(view.banner().isVisibleTo(&view));

    const InputBinding first = keys("play_stop", {"cmd", "k"});
    const InputBinding second = keys("unknown_action", {"cmd", "k"});
    // Added after the chord was caught: the view has to look for conflicts again when the list
    // changes, not just when an event comes in.
    store.add(first);
    store.add(second);
    EXPECT_TRUE(view.banner().isVisibleTo(&view));
    EXPECT_THAT(view.banner().conflicts(), ElementsAre("Play / Stop", "unknown_action"));
    EXPECT_EQ(view.saveButton().text(), "Remap");

    view.saveButton().click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].input.source, BindingSource::keyboard);
    EXPECT_EQ(saved[0].input.chord, (std::vector<std::string>{"cmd", "k"}));
    // The ids follow the store's order, the same order as the names in the banner.
    EXPECT_THAT(saved[0].replacing, ElementsAre(first.id, second.id));
}

// A monitor left armed would go on capturing with no view to take the events, so both ways of
// leaving must clear the source and the pending capture.
TEST_F(CaptureViewsTest, HidingOrDestroyingDisarmsTheMonitor) {
    {
        JoystickCaptureView view(inputs());
        view.show();
        EXPECT_EQ(monitor.captureSource.get(), BindingSource::joystick);
        monitor.pushJoystick({.pad = "pad5", .pressed = true, .timestamp = {}});
        EXPECT_EQ(view.saveButton().text(), "Save as pad5");
        view.hide();
        EXPECT_EQ(monitor.captureSource.get(), std::nullopt);
        EXPECT_EQ(monitor.pendingCapture.get(), std::nullopt);
        // Showing arms it again, so the view is still shown when the block ends and its destructor
        // alone has to disarm.
        view.show();
        EXPECT_EQ(monitor.captureSource.get(), BindingSource::joystick);
    }
    EXPECT_EQ(monitor.captureSource.get(), std::nullopt);
    EXPECT_EQ(monitor.pendingCapture.get(), std::nullopt);
}

// The typed path serves only until an address is caught. The caught text stays at the ellipsis
// while the first save already uses /x; after /y arrives, the second save uses that although the
// field still holds /x.
TEST_F(CaptureViewsTest, OSCPathIsTheCaughtAddressElseTheTypedText) {
    OSCCaptureView view(inputs());
    view.show();
    auto* field = view.findChild<QLineEdit*>("manual");
    ASSERT_NE(field, nullptr);
    field->setText("/x");
    EXPECT_EQ(view.caughtText(), "…");
    ASSERT_TRUE(view.saveButton().isVisibleTo(&view));
    view.saveButton().click();
    monitor.pushOSC({.address = "/y", .argsPretty = "1", .timestamp = {}});
    EXPECT_EQ(view.caughtText(), "/y");
    EXPECT_EQ(field->text(), "/x");
    view.saveButton().click();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].input.oscPath, "/x");
    EXPECT_EQ(saved[1].input.oscPath, "/y");

    // A second view is needed because the first has caught an address, which would keep its save
    // button visible whatever the field holds.
    OSCCaptureView fresh(inputs());
    fresh.show();
    auto* typed = fresh.findChild<QLineEdit*>("manual");
    // A single space counts as text, since the field isn't trimmed. Only an empty field hides the
    // button.
    typed->setText(" ");
    EXPECT_TRUE(fresh.saveButton().isVisibleTo(&fresh));
    typed->clear();
    EXPECT_FALSE(fresh.saveButton().isVisibleTo(&fresh));
}

// The stored binding is on channel 5 and the caught event on 2, so they don't conflict until any
// channel is switched on and the lookup uses 255.
TEST_F(CaptureViewsTest, MIDIAnyChannelSavesChannel255AndShowsTheCaughtOne) {
    store.add(midi("play_stop", "cc", 7, 5));
    QDialog dialog;
    // The dialog owns the view, hence the plain new.
    auto* view = new MIDICaptureView(inputs(), &dialog);
    (new QVBoxLayout(&dialog))->addWidget(view);
    dialog.show();
    monitor.pushMIDI(midiEvent("cc", 2, 7));
    EXPECT_EQ(view->caughtText(), "CC7 ch3");
    EXPECT_FALSE(view->banner().isVisibleTo(view));
    view->setMatchAnyChannel(true);
    // The display keeps the channel that was caught, while the binding saved below carries 255.
    EXPECT_EQ(view->caughtText(), "CC7 ch3");
    EXPECT_THAT(view->banner().conflicts(), ElementsAre("Play / Stop"));

    // Return reaches the sheet's default button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() delivers at once, so the save callback has already run when the next line looks
    // at saved.
    QCoreApplication::sendEvent(&dialog, &enter);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].input.midiKind, "cc");
    EXPECT_EQ(saved[0].input.midiNumber, 7);
    EXPECT_EQ(saved[0].input.midiChannel, 255);
    EXPECT_EQ(saved[0].replacing.size(), 1u);
}

} // namespace
} // namespace kr
