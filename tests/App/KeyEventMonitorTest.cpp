/*
 * Sends synthetic key and mouse events through QApplication and checks who ends up with them: the
 * target widget, an input binding, a menu item, the MIDI learn target or a capture sheet. The
 * fixture starts a KorvalinApp; its tests open windows whose title decides how keys are treated,
 * then send keys with press, release and type. Outcomes are read from the keys a probe recorded,
 * from counters that bindings bump and from the app's state. Effects that arrive later are awaited
 * with pumpUntil, so the app must be started before anything is sent. Two tests run without the
 * app and drive TextFocusRelease and StartupKeyGate directly.
 */
#include "App/KeyEventMonitor.h"

#include "App/KorvalinApp.h"
#include "App/SceneWindow.h"
#include "App/StartupKeyGate.h"
#include "App/TextFocusRelease.h"
#include "App/WindowManager.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputChordMap.h"
#include "Library/SessionSnapshots.h"
#include "MIDI/MIDIController.h"
#include "State/LooperState.h"
#include "Views/Mapper/CaptureSheet.h"
#include "Views/Mapper/CaptureView.h"
#include "Views/Mapper/InputMapperView.h"
#include "support/ScopedEnv.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::AppRig;
using test::HeldWork;
using test::pumpFor;
using test::pumpUntil;
using testing::ElementsAre;

// A widget that records the keys that reach it.
class KeyProbe final : public QWidget {
public:
    // Qt key codes in order of arrival, repeats included. An empty list means the key was taken
    // before it got here. The handlers leave the event accepted, so it does not travel on to the
    // parent window.
    std::vector<int> pressed, released;

protected:
    void keyPressEvent(QKeyEvent* event) override { pressed.push_back(event->key()); }
    void keyReleaseEvent(QKeyEvent* event) override { released.push_back(event->key()); }
};

// A window with a title, a probe and a line edit.
struct TitledWindow {
    // The default member initializers have already created probe and field when this body runs.
    // Adding them to the layout makes them children of window, which deletes them; the raw
    // pointers must not be used after that.
    explicit TitledWindow(const QString& title) {
        window.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(probe);
        layout->addWidget(field);
        probe->setFocusPolicy(Qt::StrongFocus);
        window.show();
        probe->setFocus();
    }
    QWidget window;
    KeyProbe* probe = new KeyProbe;
    QLineEdit* field = new QLineEdit;
};

// One key on the US layout: its Qt key, X11 scan code and text.
struct Key {
    int key;
    quint32 scanCode;
    const char* text;
};
const Key kR{Qt::Key_R, 27, "r"};
const Key kT{Qt::Key_T, 28, "t"};
const Key kX{Qt::Key_X, 53, "x"};
const Key kK{Qt::Key_K, 45, "k"};
const Key kL{Qt::Key_L, 46, "l"};
const Key kEqual{Qt::Key_Equal, 21, "="};
const Key kSlash{Qt::Key_Slash, 61, "/"};
const Key kSpace{Qt::Key_Space, 65, " "};
const Key kEscape{Qt::Key_Escape, 9, "\x1b"};
const Key kShift{Qt::Key_Shift, 50, ""};
const Key kReturn{Qt::Key_Return, 36, "\r"};
const Key kW{Qt::Key_W, 25, "w"};

// As the window system delivers a press: the shortcut question first,
// then the press, both stamped with the press's time. `repeat`: marked
// as auto-repeat.
void press(QWidget& target, const Key& key, Qt::KeyboardModifiers modifiers = {},
           bool repeat = false) {
    // Shared by all calls and raised before use, so the question and its press carry one time
    // stamp that no other call to press has used. That lets a receiver tell two events of one
    // stroke from two strokes.
    static quint64 time = 1;
    ++time;
    QString text = QString::fromUtf8(key.text);
    // Only letters change: Shift with "r" gives "R", while Shift with "/" still sends "/". Cases
    // with a shifted symbol therefore rest on the key, the scan code and the modifier, not on the
    // text.
    if (modifiers & Qt::ShiftModifier) text = text.toUpper();
    QKeyEvent question(QEvent::ShortcutOverride, key.key, modifiers, key.scanCode, 0, 0, text,
                       repeat);
    question.setTimestamp(time);
    // Qt events start out accepted, and for this one acceptance means that a widget claims the
    // key. It has to start ignored so that a claim can only come from a receiver. The press below
    // is sent whatever the answer.
    question.ignore();
    QApplication::sendEvent(&target, &question);
    QKeyEvent event(QEvent::KeyPress, key.key, modifiers, key.scanCode, 0, 0, text, repeat);
    event.setTimestamp(time);
    QApplication::sendEvent(&target, &event);
}
// Sends one event with no time stamp and leaves the text in lower case. With repeat set it is the
// marked first half of an auto-repeat, not the key coming up.
void release(QWidget& target, const Key& key, Qt::KeyboardModifiers modifiers = {},
             bool repeat = false) {
    QKeyEvent event(QEvent::KeyRelease, key.key, modifiers, key.scanCode, 0, 0,
                    QString::fromUtf8(key.text), repeat);
    QApplication::sendEvent(&target, &event);
}
// The modifiers are only flags on both events; the modifier key itself sends nothing. Tests that
// need Shift's own press or release send kShift separately.
void type(QWidget& target, const Key& key, Qt::KeyboardModifiers modifiers = {}) {
    press(target, key, modifiers);
    release(target, key, modifiers);
}

class KeyEventMonitorTest : public testing::Test {
protected:
    // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow. A
    // failed start is reported, but the test body still runs.
    KeyEventMonitorTest() {
        // Snapshot work goes to snapshotWork and stays there until runNext is called, which lets a
        // test keep the app in its busy state for as long as it needs.
        app = std::make_unique<KorvalinApp>(
            KorvalinApp::Environment{.snapshotWork = snapshotWork.runner()});
        EXPECT_TRUE(AppRig::started(*app));
        chords = app->chordMap();
    }
    ~KeyEventMonitorTest() override {
        // The bindings count into a test's locals, gone by now.
        counting_ = false;
        // Runs the held jobs one per poll until the snapshots are no longer busy. This happens in
        // the destructor's body, while app and snapshotWork both still exist.
        pumpUntil([&] {
            if (snapshotWork.count() > 0) snapshotWork.runNext();
            return !app->snapshots().busy().get();
        });
    }

    // A binding of its own in the main context, counting its press and release.
    void bind(const char* key, int& presses, int& releases) {
        chords->append({.keys = {key},
                        .context = "main",
                        .onPress =
                            [this, &presses] {
                                if (counting_) ++presses;
                            },
                        .onRelease =
                            [this, &releases] {
                                if (counting_) ++releases;
                            }});
    }

    // Declared before app and so destroyed after it: a callback that runs while the app shuts down
    // still reads a live flag.
    bool counting_ = true;

    // The member order matters. The layout variable is set before the rig and the app are built,
    // in line with the US scan codes above, and snapshotWork outlives the app that was given its
    // runner.
    const test::ScopedEnv layout{"XKB_DEFAULT_LAYOUT", "us"};
    AppRig rig;
    HeldWork snapshotWork;
    std::unique_ptr<KorvalinApp> app;
    // Belongs to the app; valid from the constructor until app is destroyed.
    InputChordMap* chords = nullptr;
};

// Sends K to a text field and to the terminal window twice. The first time each keeps it and the
// "k" binding stays silent; while the snapshots are busy the same keys vanish, so the field still
// holds one "k" and the terminal's probe one press.
TEST_F(KeyEventMonitorTest, TextFieldsKeepTheirKeysUnlessASessionIsBeingReplaced) {
    int presses = 0, releases = 0;
    bind("k", presses, releases);
    TitledWindow main("Korvalin");
    TitledWindow terminal("Halcyx");
    main.field->setFocus();
    type(*main.field, kK);
    type(*terminal.probe, kK);
    EXPECT_EQ(main.field->text(), "k");
    EXPECT_THAT(terminal.probe->pressed, ElementsAre(Qt::Key_K));
    EXPECT_EQ(presses, 0);

    // The job is left waiting in snapshotWork, so busy stays true for the three keys below; the
    // fixture's destructor runs it.
    app->snapshots().perform(false);
    ASSERT_TRUE(app->snapshots().busy().get());
    type(*main.field, kK);
    type(*terminal.probe, kK);
    // In an idle app this key would fire the binding. Here it must neither fire nor reach the
    // window.
    type(*main.probe, kK);
    EXPECT_EQ(main.field->text(), "k");
    EXPECT_THAT(terminal.probe->pressed, ElementsAre(Qt::Key_K));
    EXPECT_TRUE(main.probe->pressed.empty());
    EXPECT_EQ(presses, 0);
}

// A text field's key-up is not passed to the chord map, so the map goes on believing that Shift is
// down. The chord must not stay held for good: the next key outside the field corrects it.
TEST_F(KeyEventMonitorTest, AModifierReleasedInATextFieldIsReleasedByTheNextKeyElsewhere) {
    int presses = 0, releases = 0;
    chords->append({.keys = {"shift", "k"},
                    .context = "main",
                    .onPress = [&] { ++presses; },
                    .onRelease = [&] { ++releases; }});
    TitledWindow main("Korvalin");
    press(*main.probe, kShift);
    press(*main.probe, kK, Qt::ShiftModifier);
    EXPECT_EQ(presses, 1);
    main.field->setFocus();
    release(*main.field, kShift, Qt::ShiftModifier); // the field has it
    main.probe->setFocus();
    EXPECT_THAT(chords->heldKeys(), testing::Contains("shift"));
    EXPECT_EQ(releases, 0);
    // X carries no Shift flag, which contradicts the held "shift". The map drops it, and the
    // shift+k chord, no longer complete, runs its release although K itself never came up.
    type(*main.probe, kX);
    EXPECT_THAT(chords->heldKeys(), testing::Not(testing::Contains("shift")));
    EXPECT_EQ(releases, 1);
}

// Which help is toggled depends on the window: "Kerfin" has its own flag, while the mixer uses the
// looper's. While the looper's help shows, keys in the main window are swallowed and Escape closes
// the help without firing its own binding.
TEST_F(KeyEventMonitorTest, TheHelpKeyTogglesTheWindowsHelpAndOnlyEscapeActsWhileItShows) {
    TitledWindow sampler("Kerfin");
    TitledWindow mixer("Mixer");
    TitledWindow main("Korvalin");
    type(*sampler.probe, kSlash, Qt::ShiftModifier);
    EXPECT_TRUE(app->kerfinState.showHelp.get());
    type(*sampler.probe, kSlash, Qt::ShiftModifier);
    EXPECT_FALSE(app->kerfinState.showHelp.get());
    type(*mixer.probe, kSlash, Qt::ShiftModifier);
    EXPECT_TRUE(app->looperState->showHelp.get());

    int presses = 0, releases = 0;
    bind("esc", presses, releases);
    const bool playing = app->looperState->isPlaying.get();
    type(*main.probe, kSpace); // play_stop is bound everywhere
    EXPECT_TRUE(mixer.probe->pressed.empty());
    type(*main.probe, kEscape);
    EXPECT_FALSE(app->looperState->showHelp.get());
    EXPECT_EQ(presses, 0);
    // With the help closed, the same key reaches the "esc" binding, so the count goes from 0 to 1.
    type(*main.probe, kEscape);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(main.probe->pressed.empty());
    // A start of playback could show up late. Pumping first gives it time to, so that the
    // comparison means something.
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(app->looperState->isPlaying.get(), playing);
}

// In learn mode a key picks the control to be learned in place of running its action, and a key
// without a target, such as X, leaves the target empty and is still swallowed. Shift counts: "="
// alone gives divMultiply, Shift and "=" give flatten.
TEST_F(KeyEventMonitorTest, MIDILearnTakesItsTargetFromTheKey) {
    MIDIController& midi = *app->midiController.get();
    midi.toggleLearnMode();
    TitledWindow main("Korvalin");
    struct Case {
        Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {kR, {}, "recToggle"},       {kT, {}, "kerfin"},     {kEqual, Qt::ShiftModifier, "flatten"},
        {kEqual, {}, "divMultiply"}, {kX, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.text);
        // Clears the result of the case before, which could otherwise make this one pass.
        midi.setLearnTarget(std::nullopt);
        // Shift's own press does not carry the Shift flag yet, while its release still does, as a
        // window system reports them.
        if (c.modifiers) press(*main.probe, kShift);
        type(*main.probe, c.key, c.modifiers);
        if (c.modifiers) release(*main.probe, kShift, c.modifiers);
        EXPECT_EQ(midi.learnTarget(), c.target);
        if (c.target) {
            EXPECT_EQ(app->looperState->midiLearnTarget.get(), c.target);
        }
    }
    // Only the modifier key itself reaches the window.
    EXPECT_THAT(main.probe->pressed, testing::Each(Qt::Key_Shift));
    // R was sent above and chose recToggle as the target; recording must not have started as well.
    EXPECT_FALSE(app->looperState->isRecording.get());
    // Pins the size of the table: adding or removing a learn key means changing this number too.
    EXPECT_EQ(KeyEventMonitor::learnTargetByKey().size(), 17u);
}

// While the keyboard is watched, lastKeyboard shows the chord as typed and the "r" binding stays
// silent. A release keeps the chord on show and only turns pressed to false.
TEST_F(KeyEventMonitorTest, TheMappingWindowSeesRawChordsAndNothingFires) {
    app->inputMonitor.monitoredSource = BindingSource::keyboard;
    int presses = 0, releases = 0;
    bind("r", presses, releases);
    TitledWindow mapper("Input Mapping");
    press(*mapper.probe, kShift);
    press(*mapper.probe, kR, Qt::ShiftModifier);
    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(app->inputMonitor.lastKeyboard.get());
    EXPECT_THAT(app->inputMonitor.lastKeyboard.get()->chord, ElementsAre("shift", "r"));
    EXPECT_TRUE(app->inputMonitor.lastKeyboard.get()->pressed);
    release(*mapper.probe, kR, Qt::ShiftModifier);
    EXPECT_THAT(app->inputMonitor.lastKeyboard.get()->chord, ElementsAre("shift", "r"));
    EXPECT_FALSE(app->inputMonitor.lastKeyboard.get()->pressed);
    // Shift let go before the key: the release still shows the chord pressed.
    press(*mapper.probe, kR, Qt::ShiftModifier);
    release(*mapper.probe, kShift, Qt::ShiftModifier);
    // R comes up with no Shift flag, so the chord shown has to be the one remembered from the
    // press, not one rebuilt from this event.
    release(*mapper.probe, kR);
    EXPECT_THAT(app->inputMonitor.lastKeyboard.get()->chord, ElementsAre("shift", "r"));
    EXPECT_FALSE(app->inputMonitor.lastKeyboard.get()->pressed);
    // A new press starts afresh: Shift is up by now, so only "r" is shown.
    press(*mapper.probe, kR);
    EXPECT_THAT(app->inputMonitor.lastKeyboard.get()->chord, ElementsAre("r"));
    EXPECT_EQ(presses, 0);
    // The one Shift press got through to the window; the three presses of R did not.
    EXPECT_THAT(mapper.probe->pressed, ElementsAre(Qt::Key_Shift));
    release(*mapper.probe, kR);
}

// The key that opened the mapping window comes up while the window watches:
// it is released, unseen by the strip, so that its next press after the
// watch fires again.
TEST_F(KeyEventMonitorTest, AKeyHeldAsTheWatchBeginsIsReleasedByItsKeyUp) {
    int presses = 0, releases = 0;
    bind("k", presses, releases);
    TitledWindow main("Korvalin");
    press(*main.probe, kK);
    ASSERT_EQ(presses, 1);
    // Set after K's press and before its key-up, which then goes to another window than the press
    // did.
    app->inputMonitor.monitoredSource = BindingSource::keyboard;
    TitledWindow mapper("Input Mapping");
    release(*mapper.probe, kK);
    EXPECT_TRUE(pumpUntil([&] { return releases == 1; }));
    EXPECT_THAT(chords->heldKeys(), testing::IsEmpty());
    EXPECT_EQ(app->inputMonitor.lastKeyboard.get(), std::nullopt);
    app->inputMonitor.monitoredSource = std::nullopt;
    // Had K been left held, this press would pass for a repeat and the count would stay at 1.
    type(*main.probe, kK);
    EXPECT_EQ(presses, 2);
}

// An unbound key passes through to the mixer but is swallowed in the main window, and an untitled
// window is treated like the main one. Titles match by exact case: "Kerfin" has its own context,
// "kerfin" falls back to main.
TEST_F(KeyEventMonitorTest, ContextsDecideWhereUnboundKeysGo) {
    TitledWindow main("Korvalin");
    TitledWindow mixer("Mixer");
    TitledWindow untitled("");
    type(*mixer.probe, kK);
    type(*main.probe, kK);
    type(*untitled.probe, kK);
    EXPECT_THAT(mixer.probe->pressed, ElementsAre(Qt::Key_K));
    EXPECT_THAT(mixer.probe->released, ElementsAre(Qt::Key_K));
    EXPECT_TRUE(main.probe->pressed.empty());
    EXPECT_TRUE(untitled.probe->pressed.empty());
    EXPECT_EQ(KeyEventMonitor::contextForTitle("Kerfin"), "kerfin");
    EXPECT_EQ(KeyEventMonitor::contextForTitle("kerfin"), "main");
    EXPECT_EQ(KeyEventMonitor::contextForTitle("FX Loops"), "other");

    // Ctrl+L fires its binding (the second output slot's effect) in the main window.
    const auto before = app->looperState->outputFX.get();
    press(*main.probe, kL, Qt::ControlModifier);
    EXPECT_TRUE(main.probe->pressed.empty());
    EXPECT_TRUE(pumpUntil([&] { return !(app->looperState->outputFX.get() == before); }));
}

TEST_F(KeyEventMonitorTest, AReleaseActionRunsOnceAndTakesItsKeyUp) {
    int presses = 0, releases = 0;
    bind("k", presses, releases);
    TitledWindow main("Korvalin");
    press(*main.probe, kK);
    // A second press with no key-up between is taken as the key still being held, so presses stays
    // at 1.
    press(*main.probe, kK); // a repeat
    release(*main.probe, kK);
    EXPECT_EQ(presses, 1);
    // The release may be delayed, since a key-up can turn out to be half of an auto-repeat; it is
    // awaited, not checked at once.
    EXPECT_TRUE(pumpUntil([&] { return releases == 1; }));
    EXPECT_TRUE(main.probe->released.empty());
    type(*main.probe, kX); // fired nothing: its key-up goes on
    EXPECT_THAT(main.probe->released, ElementsAre(Qt::Key_X));
    EXPECT_EQ(releases, 1);
}

// Without detectable auto-repeat the server sends each repeat as a release
// and a press at once, unmarked; with it Qt marks them. Either way the key
// stays held: only a repeatable binding fires again.
TEST_F(KeyEventMonitorTest, AHeldKeyThatRepeatsFiresItsPressAgainOnlyWhenRepeatable) {
    int plainPresses = 0, plainReleases = 0;
    bind("k", plainPresses, plainReleases);
    int repeatPresses = 0;
    chords->append({.keys = {"x"}, .context = "main", .repeatable = true, .onPress = [&] {
                        ++repeatPresses;
                    }});
    TitledWindow main("Korvalin");
    for (const Key& key : {kK, kX}) {
        press(*main.probe, key);
        // Each release is followed by its press with no pumping between them. Pumping here could
        // let the release pass for a real key-up.
        for (int i = 0; i < 3; ++i) {
            release(*main.probe, key);
            press(*main.probe, key);
        }
        release(*main.probe, key, {}, true);
        press(*main.probe, key, {}, true);
        release(*main.probe, key);
    }
    EXPECT_EQ(plainPresses, 1);
    // One first press, three unmarked repeats and one marked repeat make 5. K got the same events
    // and counts 1.
    EXPECT_EQ(repeatPresses, 5);
    EXPECT_TRUE(pumpUntil([&] { return chords->heldKeys().empty(); }));
    // K received five key-ups, three unmarked, one marked and the last one, yet only the last
    // counts as a release.
    EXPECT_EQ(plainReleases, 1);
    EXPECT_TRUE(main.probe->pressed.empty());

    // After the real key-up a new stroke is a new press.
    press(*main.probe, kK);
    EXPECT_EQ(plainPresses, 2);
}

// Return in a panel that closes and deletes itself: the key-up comes after
// its receiver has gone, to another widget (and Qt's next event object may
// well sit where the press's did).
TEST_F(KeyEventMonitorTest, AKeyUpAfterItsPressesReceiverHasGoneIsLetThrough) {
    TitledWindow main("Korvalin");
    auto* panel = new TitledWindow("Save");
    // Both events are built in this one buffer, so they are sure to share an address. A monitor
    // that knew a press by its event's address would confuse the two. Placement new also means
    // that each destructor is called by hand.
    alignas(QKeyEvent) unsigned char storage[sizeof(QKeyEvent)];
    auto* pressed = new (storage) QKeyEvent(QEvent::KeyPress, Qt::Key_Return, {}, 36, 0, 0, "\r");
    QApplication::sendEvent(panel->probe, pressed);
    pressed->~QKeyEvent();
    // Deletes the probe that received the press, so the key-up has to go elsewhere.
    delete panel;
    auto* released =
        new (storage) QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, {}, 36, 0, 0, "\r");
    QApplication::sendEvent(&main.window, released);
    released->~QKeyEvent();
    // The key-up still counts for the chord map: "return" must not stay held.
    EXPECT_TRUE(pumpUntil([&] { return chords->heldKeys().empty(); }));
}

// Unbound chords that are menu shortcuts run their item; bound ones keep
// going to their bindings; a key held down runs its item once.
TEST_F(KeyEventMonitorTest, TheMainWindowsMenuShortcutsRunTheirItemsUnlessBound) {
    app->openWindow("korvalin");
    SceneWindow& main = *app->windows().window("korvalin");
    const Key kV{Qt::Key_V, 55, "v"};
    const Key kU{Qt::Key_U, 30, "u"};
    const auto shiftCtrl = Qt::ControlModifier | Qt::ShiftModifier;
    // Events sent this way do not go through Qt's own shortcut map, so an item that runs was
    // started by the app's key handling.
    press(main, kV, shiftCtrl);
    release(main, kV, shiftCtrl);
    ASSERT_NE(app->windows().window("view-terminal"), nullptr);
    EXPECT_TRUE(app->windows().window("view-terminal")->isVisible());

    press(main, kU, Qt::ControlModifier);
    SceneWindow* plugins = app->windows().window("au-plugins");
    ASSERT_NE(plugins, nullptr);
    // Hidden so that a second run would be noticed: the item shows the window again. A marked
    // repeat and then an unmarked release and press follow, and neither may bring it back.
    plugins->hide();
    release(main, kU, Qt::ControlModifier, true);
    press(main, kU, Qt::ControlModifier, true);
    release(main, kU, Qt::ControlModifier);
    press(main, kU, Qt::ControlModifier);
    EXPECT_FALSE(plugins->isVisible()) << "a repeat runs no item";
    release(main, kU, Qt::ControlModifier);
    // Waits until U's key-up has been taken as real. Ctrl never sent a key-up of its own, so it
    // stays in the map under the name "cmd"; only then is the next press a new stroke.
    ASSERT_TRUE(pumpUntil([&] { return chords->heldKeys().size() == 1; })); // cmd still down
    press(main, kU, Qt::ControlModifier);
    EXPECT_TRUE(plugins->isVisible());
    release(main, kU, Qt::ControlModifier);

    // Ctrl+L is the factory binding of an output slot's effect and the
    // shortcut of "Linear Interp (2x)": the binding wins.
    const bool linear = app->looperState->linearInterp.get();
    const auto effects = app->looperState->outputFX.get();
    press(main, kL, Qt::ControlModifier);
    EXPECT_TRUE(pumpUntil([&] { return !(app->looperState->outputFX.get() == effects); }));
    EXPECT_EQ(app->looperState->linearInterp.get(), linear);
}

// Stopping with K held runs the release at once, with no pumping, and takes the text focus
// handling away too. A second stop finds nothing left to do, and keys then go straight to the
// window.
TEST_F(KeyEventMonitorTest, StoppingTheMonitorIsSafeTwiceAndReleasesHeldChords) {
    int presses = 0, releases = 0;
    bind("k", presses, releases);
    TitledWindow main("Korvalin");
    press(*main.probe, kK);
    app->stopEventMonitor();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(app->eventMonitor(), nullptr);
    EXPECT_FALSE(TextFocusRelease::isInstalled());
    app->stopEventMonitor();
    type(*main.probe, kK); // the window has its keys again
    EXPECT_THAT(main.probe->pressed, ElementsAre(Qt::Key_K));
}

// Sends only the button press, straight to the target at its local point (1, 1), wherever the
// windows lie on the screen.
void click(QWidget& target) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), target.mapToGlobal(QPointF(1, 1)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
}

// Clicks on the edited widget or on a child of it keep its focus; a click elsewhere in the same
// window takes it away. Install and remove are each called twice to show that repeating them does
// no harm.
TEST(TextFocusRelease, AClickOutsideTheEditedFieldEndsTheEditing) {
    test::appQueue();
    TextFocusRelease::install();
    TextFocusRelease::install();
    TitledWindow first("Mixer");
    auto* spin = new QSpinBox;
    first.window.layout()->addWidget(spin);
    // The window is already visible, and a child added to a visible window is not shown at once by
    // itself.
    spin->show();
    TitledWindow second("Shapes");
    second.field->setFocus();
    // The line edit that QSpinBox creates inside itself. A click on it hits a child of the focus
    // widget, not the focus widget.
    QLineEdit* inner = spin->findChild<QLineEdit*>();
    ASSERT_NE(inner, nullptr);

    spin->setFocus();
    // focusWidget() is remembered per window, so this holds even if the second window is the
    // active one, where hasFocus() would be false.
    ASSERT_EQ(first.window.focusWidget(), spin);
    click(*spin);
    EXPECT_EQ(first.window.focusWidget(), spin);
    click(*inner); // inside the edited box
    EXPECT_EQ(first.window.focusWidget(), spin);
    click(*first.probe);
    EXPECT_FALSE(spin->hasFocus());
    EXPECT_NE(first.window.focusWidget(), spin);
    EXPECT_EQ(second.window.focusWidget(), second.field); // another window is left alone

    first.field->setFocus();
    click(*first.field);
    EXPECT_EQ(first.window.focusWidget(), first.field);
    TextFocusRelease::remove();
    TextFocusRelease::remove();
    // With the handling removed, the same click leaves the focus alone. So a synthetic click moves
    // no focus by itself, and the loss seen earlier came from TextFocusRelease.
    click(*first.probe);
    EXPECT_EQ(first.window.focusWidget(), first.field);
}

// The swap holds the transport: the factory transport keys go to their
// actions, which leave it as it is, and work again once the swap is over.
TEST_F(KeyEventMonitorTest, TransportKeysDuringADeviceSwapChangeNothing) {
    TitledWindow main("Korvalin");
    TransportState& transport = *app->audioEngine.get()->transport();
    app->hotSwapAudioDevices();
    ASSERT_TRUE(app->audioWork);
    type(*main.probe, kR);
    type(*main.probe, kSpace);
    EXPECT_TRUE(main.probe->pressed.empty());
    {
        // The lock lives in its own block so that it is released before pumpUntil; held any
        // longer, it could block work that needs the transport.
        std::lock_guard lock(transport);
        EXPECT_FALSE(transport.isRecording);
        EXPECT_FALSE(transport.isPlaying);
    }
    // Waits for the end of the swap and for live inputs; before that, R would again be ignored.
    ASSERT_TRUE(pumpUntil([&] { return !app->audioWork && AppRig::inputsLive(*app); }));
    type(*main.probe, kR);
    EXPECT_TRUE(pumpUntil([&] { return app->looperState->isRecording.get(); }));
}

// The mapping window's capture sheet on a tab: its keys reach the sheet
// unless the keyboard is the watched source.
struct MapperSheet {
    MapperSheet(KorvalinApp& app, BindingSource source)
        : view(*app.actionRegistry.get(), *app.bindingStore.get(), app.inputMonitor) {
        view.setWindowTitle("Input Mapping");
        view.show();
        view.selectSource(source);
        view.listen("play_stop");
    }
    InputMapperView view;
};

// With MIDI as the source the keyboard is not being captured, so Escape reaches the sheet and
// closes it. The bindings are compared before and after to show that nothing was saved.
TEST_F(KeyEventMonitorTest, EscapeCancelsTheCaptureSheetOffTheKeyboardTab) {
    MapperSheet mapper(*app, BindingSource::midi);
    ASSERT_NE(mapper.view.sheet(), nullptr);
    const auto before = app->bindingStore.get()->bindings.get();
    type(*mapper.view.sheet(), kEscape);
    EXPECT_EQ(mapper.view.sheet(), nullptr);
    EXPECT_EQ(mapper.view.captureActionId(), std::nullopt);
    EXPECT_EQ(app->bindingStore.get()->bindings.get(), before);
}

// With the keyboard as the source, Return and Escape are input to be caught, not commands: the
// same sheet stays open and shows "return", then "esc", and no binding changes.
TEST_F(KeyEventMonitorTest, ReturnIsCaughtOnTheKeyboardTabAndSavesNothing) {
    MapperSheet mapper(*app, BindingSource::keyboard);
    CaptureSheet* sheet = mapper.view.sheet();
    ASSERT_NE(sheet, nullptr);
    const auto before = app->bindingStore.get()->bindings.get();
    type(*sheet, kReturn);
    ASSERT_EQ(mapper.view.sheet(), sheet);
    EXPECT_EQ(sheet->captureView().caughtText(), "return");
    EXPECT_EQ(app->bindingStore.get()->bindings.get(), before);
    type(*sheet, kEscape);
    EXPECT_EQ(mapper.view.sheet(), sheet);
    EXPECT_EQ(sheet->captureView().caughtText(), "esc");
}

// The watch holds every key; the cancel and close keys still end it, from
// the mapping window or any other, but not while a sheet captures the keyboard.
TEST_F(KeyEventMonitorTest, EscapeAndCtrlWCloseTheMappingWindowThatWatchesTheKeyboard) {
    struct Case {
        const char* name;
        Key key;
        Qt::KeyboardModifiers modifiers;
        bool fromMain;
    };
    for (const Case& c :
         {Case{"escape", kEscape, {}, false}, Case{"ctrl+w", kW, Qt::ControlModifier, false},
          Case{"escape in the main window", kEscape, {}, true},
          Case{"ctrl+w in the main window", kW, Qt::ControlModifier, true}}) {
        SCOPED_TRACE(c.name);
        TitledWindow main("Korvalin");
        InputMapperView view(*app->actionRegistry.get(), *app->bindingStore.get(),
                             app->inputMonitor);
        view.setWindowTitle("Input Mapping");
        view.show();
        // Showing the view is enough to start the watch on the keyboard; no tab has to be chosen.
        ASSERT_EQ(app->inputMonitor.monitoredSource.get(), BindingSource::keyboard);
        // The cast is needed because a probe and a mapper view have no common type that the
        // conditional operator could find unaided.
        QWidget& target = c.fromMain ? static_cast<QWidget&>(*main.probe) : view;
        type(target, c.key, c.modifiers);
        EXPECT_FALSE(view.isVisible());
        // The key closes the mapping window even when it was sent to the main one, and the main
        // window stays open. The watch and its last chord are cleared too.
        EXPECT_TRUE(main.window.isVisible());
        EXPECT_EQ(app->inputMonitor.monitoredSource.get(), std::nullopt);
        EXPECT_EQ(app->inputMonitor.lastKeyboard.get(), std::nullopt);
    }
    MapperSheet mapper(*app, BindingSource::keyboard);
    CaptureSheet* sheet = mapper.view.sheet();
    ASSERT_NE(sheet, nullptr);
    // With a sheet open the same chord is caught as input, with Ctrl written as "cmd", and the
    // window stays.
    type(*sheet, kW, Qt::ControlModifier);
    EXPECT_TRUE(mapper.view.isVisible());
    EXPECT_EQ(sheet->captureView().caughtText(), "cmd + w");
}

// Before the key monitor exists a performer key is refused where the user
// sees it, once per press; text fields, the terminal, modifiers and the
// menus' enabled shortcuts keep their keys.
TEST(StartupKeyGate, RefusesPerformerKeysAndLeavesTextModifiersAndMenusAlone) {
    test::appQueue();
    QMainWindow main;
    main.setWindowTitle("Korvalin");
    auto* probe = new KeyProbe;
    probe->setFocusPolicy(Qt::StrongFocus);
    main.setCentralWidget(probe);
    QMenu* menu = main.menuBar()->addMenu("Korvalin");
    menu->addAction("Quit Korvalin")->setShortcut(QKeySequence("Ctrl+Q"));
    // Its shortcut does not exempt the key, because a disabled item could not run: Ctrl+U is
    // refused below while Ctrl+Q passes.
    QAction* disabled = menu->addAction("AU Plugins");
    disabled->setShortcut(QKeySequence("Ctrl+U"));
    disabled->setEnabled(false);
    main.show();
    probe->setFocus();
    TitledWindow mixer("Mixer");
    mixer.field->setFocus();
    TitledWindow terminal("Halcyx");

    int refusals = 0;
    // Works for as long as it exists. Declared after the counter and the windows, it is destroyed
    // before them.
    const StartupKeyGate gate([&] { ++refusals; });
    const Key kQ{Qt::Key_Q, 24, "q"};
    const Key kU{Qt::Key_U, 30, "u"};
    struct Case {
        const char* name;
        QWidget* target;
        Key key;
        Qt::KeyboardModifiers modifiers;
        bool refused;
    };
    const Case cases[] = {
        {"a performer key", probe, kSpace, {}, true},
        {"a shifted performer key", probe, kSlash, Qt::ShiftModifier, true},
        {"a disabled item's shortcut", probe, kU, Qt::ControlModifier, true},
        {"shift alone", probe, kShift, Qt::ShiftModifier, false},
        {"an enabled item's shortcut", probe, kQ, Qt::ControlModifier, false},
        {"a key in a text field", mixer.field, kR, {}, false},
        {"a key in the terminal", terminal.probe, kR, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties all three places a key can arrive, so that arrived speaks for this case alone.
        probe->pressed.clear();
        terminal.probe->pressed.clear();
        mixer.field->clear();
        const int before = refusals;
        type(*c.target, c.key, c.modifiers);
        // type sends a shortcut question and a press for one stroke, yet a refused stroke counts
        // once.
        EXPECT_EQ(refusals - before, c.refused ? 1 : 0);
        const bool arrived = !probe->pressed.empty() || !terminal.probe->pressed.empty() ||
                             !mixer.field->text().isEmpty();
        // Each key either arrives or is refused, never both and never neither.
        EXPECT_NE(arrived, c.refused);
    }
    // A held key repeats: still one refusal.
    press(*probe, kSpace);
    press(*probe, kSpace, {}, true);
    release(*probe, kSpace);
    // Three refused cases in the table and one for the held Space make 4.
    EXPECT_EQ(refusals, 4);
}

} // namespace
} // namespace kr
