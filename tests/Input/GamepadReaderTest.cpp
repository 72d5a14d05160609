/*
 * Follows a pad button from the device layer through GamepadReader to the press and release
 * closures of an InputChordMap. Most tests use a fake HID manager: start() hands it the reader's
 * callbacks, and the test then calls them as a device would. Pads held, the chord map's log and
 * the printed lines are checked side by side, since a button can be held without firing anything.
 * The last test replaces the fake with the SDL manager and a virtual device, driven by a manual
 * queue so that no real time passes.
 */
#include "Input/GamepadReader.h"

#include "Input/InputChordMap.h"
#include "Input/InputMonitor.h"
#include "Platform/Input/SdlHidManager.h"
#include "Platform/Input/VirtualHidDevice.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/PrintedBy.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Stands in for the system's HID manager: the test delivers what a device would.
class FakeHidManager final : public HidManager {
public:
    // Shared between the test and the fake. The reader takes ownership of the manager, so this is
    // how the test still reaches the callbacks and can change the outcome of the next open.
    struct Wiring {
        Callbacks callbacks;
        // Counts attempts, failed ones included.
        int opens = 0;
        // While set, open() returns this text as its error and does not store the callbacks.
        std::optional<std::string> failure;
    };

    explicit FakeHidManager(std::shared_ptr<Wiring> wiring) : wiring_(std::move(wiring)) {}

    std::expected<void, std::string> open(Callbacks callbacks) override {
        ++wiring_->opens;
        if (wiring_->failure) return std::unexpected(*wiring_->failure);
        wiring_->callbacks = std::move(callbacks);
        return {};
    }

private:
    std::shared_ptr<Wiring> wiring_;
};

// A chord map whose pad bindings log "press:<pad>" and "release:<pad>"; with
// `echo` a release is also printed, to show where it falls among the reader's lines.
struct PadRig {
    std::vector<std::string> log;
    bool echo = false;
    std::shared_ptr<InputChordMap> map = std::make_shared<InputChordMap>();

    void bindPad(const std::string& pad, bool repeatable = false, std::string context = "global") {
        // The closures keep the rig's address, so the rig must stay in place for as long as the
        // map may fire them.
        map->append({.keys = {pad},
                     .context = std::move(context),
                     .repeatable = repeatable,
                     .onPress = [this, pad] { log.push_back("press:" + pad); },
                     .onRelease =
                         [this, pad] {
                             log.push_back("release:" + pad);
                             if (echo) std::printf("release:%s\n", pad.c_str());
                         }});
    }
};

struct FakeRig : PadRig {
    // Declared ahead of the reader, whose fake manager is built from it.
    std::shared_ptr<FakeHidManager::Wiring> wiring = std::make_shared<FakeHidManager::Wiring>();
    GamepadReader reader{map, std::make_unique<FakeHidManager>(wiring)};
    InputMonitor monitor;

    FakeRig() {
        reader.monitor = &monitor;
        // Opens the fake, which fills in the callbacks that button() needs, and swallows the start
        // message so that it does not mix with the test output.
        printedBy([&] { reader.start(); });
    }
    // Delivers one button event; usage n becomes "pad" followed by n, so usage 1 is pad1. A value
    // of 0 is a release.
    void button(uint32_t usage, int64_t value, uint32_t page = HidManager::kButtonUsagePage) {
        wiring->callbacks.value({.usagePage = page, .usage = usage, .integerValue = value});
    }
};

TEST(GamepadReader, StartsOnceAndRetriesAfterAFailure) {
    PadRig rig;
    auto wiring = std::make_shared<FakeHidManager::Wiring>();
    wiring->failure = "SDL_Init failed: no joystick support";
    GamepadReader reader(rig.map, std::make_unique<FakeHidManager>(wiring));
    EXPECT_EQ(printedBy([&] { reader.start(); }),
              "GamepadReader: SDL_Init failed: no joystick support\n");
    EXPECT_FALSE(reader.isRunning());

    wiring->failure.reset();
    EXPECT_EQ(printedBy([&] { reader.start(); }),
              "GamepadReader: started, listening for HID gamepad/joystick devices\n");
    // A start while running prints nothing and does not reach the manager: the two opens counted
    // below are the failed one and the successful retry.
    EXPECT_EQ(printedBy([&] { reader.start(); }), "");
    EXPECT_TRUE(reader.isRunning());
    EXPECT_EQ(wiring->opens, 2);
}

TEST(GamepadReader, ButtonsPressAndReleasePadChordsInTheGlobalContext) {
    FakeRig rig;
    rig.bindPad("pad1");
    rig.bindPad("pad12", false, "main"); // pads never fire a "main" binding
    // A press need not be 1; here 128 presses the pad just as 1 does further down.
    rig.button(1, 128);
    EXPECT_THAT(rig.reader.heldPads(), ElementsAre("pad1"));
    // Neither this event nor the next is ever released, so the empty held list at the end shows
    // that both were ignored and not kept as pads.
    rig.button(4, 1, 1); // an axis
    rig.button(0, 1);    // no usage
    rig.button(12, 1);
    rig.button(1, 0);
    rig.button(12, 0);
    EXPECT_THAT(rig.log, ElementsAre("press:pad1", "release:pad1"));
    EXPECT_THAT(rig.reader.heldPads(), IsEmpty());
}

TEST(GamepadReader, AWatchedGamePadReportsButtonsAndFiresNothing) {
    FakeRig rig;
    rig.bindPad("pad2");
    // While the monitor watches joysticks, a button is reported there instead of reaching the
    // chord map, so a pad can be picked for a binding without setting off its action. It still
    // counts as held.
    rig.monitor.monitoredSource = BindingSource::joystick;
    rig.button(2, 1);
    ASSERT_TRUE(rig.monitor.lastJoystick.get());
    EXPECT_EQ(rig.monitor.lastJoystick.get()->pad, "pad2");
    EXPECT_TRUE(rig.monitor.lastJoystick.get()->pressed);
    EXPECT_THAT(rig.reader.heldPads(), ElementsAre("pad2"));

    rig.monitor.monitoredSource = std::nullopt;
    // Watching has ended between press and release. The pad leaves the held list, and the chord
    // map must take the unmatched release quietly; the press that follows fires normally.
    rig.button(2, 0); // a release the chord map never saw pressed
    EXPECT_THAT(rig.log, IsEmpty());
    EXPECT_THAT(rig.reader.heldPads(), IsEmpty());
    rig.button(2, 1);
    EXPECT_THAT(rig.log, ElementsAre("press:pad2"));
}

// Held pads are known by name and not by device. Two devices pressing pad1 therefore count as one
// held pad, and the first release from either ends it.
TEST(GamepadReader, DevicesShareHeldPadsAndARemovalReleasesThemAll) {
    FakeRig rig;
    rig.bindPad("pad1");
    rig.bindPad("pad2");
    const HidDevice first{"Test Pad", 0x1234, 0x5678};
    // An empty device shows the fallback name and zero ids.
    const HidDevice second{};
    EXPECT_EQ(printedBy([&] {
                  rig.wiring->callbacks.deviceAdded(first);
                  rig.wiring->callbacks.deviceAdded(second);
              }),
              "GamepadReader: + Test Pad vid=0x1234 pid=0x5678\n"
              "GamepadReader: + <unknown> vid=0x0000 pid=0x0000\n");

    rig.button(1, 1); // pad1 on the first device
    rig.button(1, 1); // pad1 on the second: a repeat of a plain binding
    rig.button(1, 0); // either release ends the chord
    rig.button(1, 0);
    EXPECT_THAT(rig.log, ElementsAre("press:pad1", "release:pad1"));

    rig.log.clear();
    rig.echo = true;
    rig.button(1, 1);
    rig.button(2, 1);
    // Removing the second device lets go of both pads, whichever device pressed them, because
    // button events carry no device here. The removal line is printed first and the releases
    // follow.
    EXPECT_EQ(printedBy([&] { rig.wiring->callbacks.deviceRemoved(second); }),
              "GamepadReader: - <unknown>\nrelease:pad1\nrelease:pad2\n");
    EXPECT_THAT(rig.reader.heldPads(), IsEmpty());
    // The release that arrives after the removal finds nothing held and fires nothing more.
    rig.button(1, 0);
    EXPECT_THAT(rig.log, ElementsAre("press:pad1", "press:pad2", "release:pad1", "release:pad2"));
}

// SDL's own joystick layer with a virtual device: no hardware, no display.
TEST(GamepadReader, ReadsAVirtualSDLGamePad) {
    ManualMainQueue queue;
    // The SDL manager does its work on the main queue, so the manual one is installed before the
    // reader exists. The inner block ends the reader before the queue is taken away again.
    MainQueue::install(&queue);
    PadRig rig;
    rig.echo = true;
    rig.bindPad("pad1");
    {
        GamepadReader reader(rig.map);
        EXPECT_EQ(printedBy([&] { reader.start(); }),
                  "GamepadReader: started, listening for HID gamepad/joystick devices\n");
        auto device = VirtualHidDevice::attach("Test Pad", 0x1234, 0x5678, 4);
        ASSERT_TRUE(device) << device.error();
        // Without a pad the queue is drained at the slow pace.
        EXPECT_THAT(printedBy([&] { queue.advance(SdlHidManager::kIdleDrainInterval + 20ms); }),
                    HasSubstr("GamepadReader: + Test Pad vid=0x1234 pid=0x5678\n"));

        (*device)->setButton(0, true);
        // With a pad present, 20 ms of queue time is enough for the change to be picked up. The
        // device counts buttons from 0, so its button 0 arrives as pad1.
        queue.advance(20ms);
        (*device)->setButton(0, false);
        queue.advance(20ms);
        EXPECT_THAT(rig.log, ElementsAre("press:pad1", "release:pad1"));

        (*device)->setButton(0, true);
        queue.advance(20ms);
        EXPECT_THAT(reader.heldPads(), ElementsAre("pad1"));
        (*device)->detach();
        // Here the release is printed before the removal line, the reverse of the fake's test. The
        // reader prints the removal before it lets go of pads, so this release has come in
        // earlier, as a button event of its own.
        EXPECT_EQ(printedBy([&] { queue.advance(20ms); }),
                  "release:pad1\nGamepadReader: - Test Pad\n");
        EXPECT_THAT(rig.log,
                    ElementsAre("press:pad1", "release:pad1", "press:pad1", "release:pad1"));
    }
    MainQueue::install(nullptr);
}

} // namespace
} // namespace kr
