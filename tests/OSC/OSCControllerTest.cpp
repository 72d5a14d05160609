/*
 * Hands addresses and arguments straight to OSCController::dispatch and checks what moved in the
 * rig's transport, in the log of presses and releases, or in the printed text. One fixture wires
 * the controller to a LooperRig, a KerfinState and an ActionRegistry; its helper returns what a
 * dispatch printed, so an empty string means nothing was said. Dispatch runs on the test's own
 * thread, so its effects can be read as soon as it returns.
 */
#include "OSC/OSCController.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/ScopedDefaults.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <regex>

namespace kr {
namespace {

using test::printedBy;
using Args = std::vector<OSCValue>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A controller without sockets, its messages dispatched by hand.
class OSCDispatchTest : public testing::Test {
protected:
    OSCDispatchTest() {
        MainQueue::install(&queue);
        osc->kerfinState = &kerfin;
        osc->registry = &registry;
        registry.registerAction({.id = "play_stop",
                                 .name = "Play",
                                 .press = [this] { log.push_back("press"); },
                                 .release = [this] { log.push_back("release"); }});
    }
    ~OSCDispatchTest() override {
        // The controller goes first, while the main queue is still installed; the global is then
        // cleared before the queue member dies.
        osc.reset();
        MainQueue::install(nullptr);
    }
    std::string send(const std::string& address, const Args& args = {}) {
        return printedBy([&] { osc->dispatch(address, args); });
    }

    ManualMainQueue queue;
    test::LooperRig looper;
    KerfinState kerfin;
    ActionRegistry registry;
    std::vector<std::string> log;
    std::shared_ptr<OSCController> osc = std::make_shared<OSCController>(looper.actions, 9000);
};

// A toggle fires with no argument, with a string, with true or with a number above zero. NaN
// counts as off, in line with NaN > 0 being false.
TEST_F(OSCDispatchTest, TogglesFireByTheirFirstArgument) {
    const struct {
        Args args;
        bool fires;
    } cases[] = {
        {{}, true},      {{int64_t{1}}, true},       {{0.5f}, true},
        {{true}, true},  {{std::string("x")}, true}, {{int64_t{0}}, false},
        {{0.0f}, false}, {{-1.0f}, false},           {{false}, false},
        {{kNaN}, false},
    };
    for (const auto& c : cases) {
        // playStop flips the flag, so each case starts from false: without this the second case
        // that fires would turn playing off again.
        looper.transport.isPlaying = false;
        EXPECT_EQ(send("/kr/playStop", c.args), "");
        EXPECT_EQ(looper.transport.isPlaying, c.fires) << testing::PrintToString(c.args.size());
    }
}

TEST_F(OSCDispatchTest, AddressesAreNormalisedOnceAndUnknownOnesSaid) {
    for (const char* address : {"/korvalin/playStop", "/playStop", "playStop", "/kr/playStop"}) {
        looper.transport.isPlaying = false;
        EXPECT_EQ(send(address), "") << address;
        EXPECT_TRUE(looper.transport.isPlaying) << address;
    }
    // One prefix is taken off and no more: /kr/kr/playStop leaves 'kr/playStop', which is no
    // target. The line quotes what was looked up, then the address as sent. A trailing slash,
    // another case or a wildcard is not matched either.
    EXPECT_EQ(send("/kr/kr/playStop"),
              "OSC: unknown target 'kr/playStop' (address /kr/kr/playStop)\n");
    EXPECT_EQ(send("/kr/playStop/"), "OSC: unknown target 'playStop/' (address /kr/playStop/)\n");
    EXPECT_EQ(send("/kr/PlayStop"), "OSC: unknown target 'PlayStop' (address /kr/PlayStop)\n");
    EXPECT_EQ(send("/kr/play*"), "OSC: unknown target 'play*' (address /kr/play*)\n");
}

TEST_F(OSCDispatchTest, ValuesAndIntegersFollowTheirRules) {
    // A volume argument spans 0 to 1 and is stored doubled: 0.5 gives 1.0, while 3 and -1 end at
    // the limits 2.0 and 0.0. NaN and true both land on 2.0.
    const struct {
        const char* address;
        Args args;
        float inputVol;
    } volumes[] = {
        {"inputVol", {0.5f}, 1.0f}, {"inputVol", {int64_t{3}}, 2.0f}, {"inputVol", {-1.0f}, 0.0f},
        {"inputVol", {kNaN}, 2.0f}, {"inputVol", {true}, 2.0f},
    };
    for (const auto& c : volumes) {
        looper.transport.inputVol = 0.25f;
        send(c.address, c.args);
        EXPECT_FLOAT_EQ(looper.transport.inputVol, c.inputVol);
    }
    looper.transport.inputVol = 0.25f;
    send("inputVol", {std::string("x")});
    send("inputVol");
    EXPECT_FLOAT_EQ(looper.transport.inputVol, 0.25f);

    // The cursor moves by its argument, rounded with halves away from zero: from 100, 2.5 leads to
    // 103 and -2.5 to 97. Infinity and text move nothing.
    const struct {
        Args args;
        int64_t moved;
    } cursor[] = {{{2.5f}, 3}, {{-2.5f}, -3}, {{0.4f}, 0}, {{kInf}, 0}, {{std::string("3")}, 0}};
    for (const auto& c : cursor) {
        looper.transport.headPos = 100;
        send("cursor", c.args);
        EXPECT_EQ(looper.transport.headPos, 100 + c.moved);
    }

    send("midiTriggerMode", {1.6f});
    EXPECT_EQ(looper.transport.midiTriggerMode, MIDITriggerMode::persistent);
    for (const Args& ignored : {Args{kInf}, Args{kNaN}, Args{}, Args{std::string("1")}}) {
        send("midiTriggerMode", ignored);
        EXPECT_EQ(looper.transport.midiTriggerMode, MIDITriggerMode::persistent);
    }
}

TEST_F(OSCDispatchTest, TracksSectionsAndEffectsRouteByTheirParts) {
    looper.tracks(4);
    looper.transport.trackVols.store(0, 0.2f);
    send("/kr/track/0/vol", {0.5f});
    EXPECT_FLOAT_EQ(looper.transport.trackVols.load(0), 1.0f);
    send("track/+1/vol", {kNaN});
    EXPECT_FLOAT_EQ(looper.transport.trackVols.load(1), 2.0f);
    send("track/2/mute", {int64_t{1}});
    EXPECT_TRUE(looper.transport.trackMuted.load(2));
    // Once the number is read, a missing or unknown last part is named alone; a number that cannot
    // be read makes the whole address unknown.
    EXPECT_EQ(send("track/3"), "OSC: unknown track sub ''\n");
    EXPECT_EQ(send("track/3/solo"), "OSC: unknown track sub 'solo'\n");
    EXPECT_EQ(send("track/x/vol"), "OSC: unknown target 'track/x/vol' (address track/x/vol)\n");

    EXPECT_EQ(send("section/+3"), "");
    EXPECT_EQ(send("section/x"), "OSC: unknown target 'section/x' (address section/x)\n");

    const FXSlot& slot = looper.transport.fx.inputFX.slot1;
    send("fx/in/1/effect", {std::string("Delay")});
    EXPECT_EQ(slot.effect, FXSlotEffect::delay);
    // An effect is chosen by its name or its number; 14, a name that matches none and no argument
    // keep the delay chosen above.
    for (const Args& ignored : {Args{int64_t{14}}, Args{std::string("reverb")}, Args{}}) {
        send("fx/in/1/effect", ignored);
        EXPECT_EQ(slot.effect, FXSlotEffect::delay);
    }
    send("fx/in/1/effect", {int64_t{5}});
    EXPECT_EQ(slot.effect, FXSlotEffect::hall);
    // An unknown side, or a slot that is no number, is dropped without a word, while an address
    // cut short or an unknown command is said.
    EXPECT_EQ(send("fx/side/1/effect", {int64_t{1}}), "");
    EXPECT_EQ(send("fx/in/one/effect", {int64_t{1}}), "");
    EXPECT_EQ(send("fx/in/1"), "OSC: unknown target 'fx/in/1' (address fx/in/1)\n");
    EXPECT_EQ(send("fx/out/0/wobble"), "OSC: unknown fx cmd 'wobble'\n");
}

TEST_F(OSCDispatchTest, AddressNumbersAreReadWhateverTheirLength) {
    struct Case {
        std::string number;
        std::optional<size_t> track; // the track set; none when nothing is
        bool refused;                // an unknown target
    };
    // Digits are read as a signed 64-bit number, however many zeros lead it. 9223372036854775807
    // is the largest, so it is read but names no track here and changes nothing in silence; one
    // more overflows and the address is unknown. A lone sign, an exponent, a hex prefix or a
    // double sign is refused too.
    const std::vector<Case> cases = {
        {"00000000000000000002", 2, false},
        {"+000000000000000000000000000000003", 3, false},
        {"-00000000000000000000000", 0, false},
        {"1", 1, false},
        {"0009223372036854775807", std::nullopt, false},
        {"-9223372036854775808", std::nullopt, false},
        {"9223372036854775808", std::nullopt, true},
        {"0009223372036854775808", std::nullopt, true},
        {"-9223372036854775809", std::nullopt, true},
        {"99999999999999999999999999", std::nullopt, true},
        {"+", std::nullopt, true},
        {"1e3", std::nullopt, true},
        {"0x1", std::nullopt, true},
        {"--1", std::nullopt, true},
    };
    looper.tracks(4);
    for (const Case& c : cases) {
        for (size_t t = 0; t < 4; ++t)
            looper.transport.trackVols.store(t, 0.2f);
        const std::string path = "track/" + c.number + "/vol";
        EXPECT_EQ(send("/kr/" + path, {1.0f}),
                  c.refused ? "OSC: unknown target '" + path + "' (address /kr/" + path + ")\n"
                            : "")
            << c.number;
        // An empty optional equals no index, so all four must stay at 0.2 then; for
        // "00000000000000000002" track 2 alone reads 2.0.
        for (size_t t = 0; t < 4; ++t)
            EXPECT_FLOAT_EQ(looper.transport.trackVols.load(t), c.track == t ? 2.0f : 0.2f)
                << c.number << " track " << t;
    }
}

// Unknown addresses in a flood are said a few a second, and how many were
// not shown is said when the next second opens: no line is lost from the count.
TEST_F(OSCDispatchTest, LinesAboutUnknownAddressesAreBoundedAndCounted) {
    const std::regex shown("OSC: unknown target 'x' \\(address /x\\)\n");
    const std::regex hidden("OSC: (\\d+) more lines about unknown addresses not shown\n");
    std::string printed;
    int sent = 0;
    for (; sent < 100; ++sent)
        printed += send("/x");
    // The summary comes out of a dispatch, so each poll sends one more message, counted before it
    // goes, until the next second opens.
    ASSERT_TRUE(test::eventually([&] {
        ++sent;
        printed += send("/x");
        return std::regex_search(printed, hidden);
    }));
    const auto count = [&](const std::regex& line, auto&& each) {
        for (std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end; ++it)
            each(*it);
    };
    int shownLines = 0, hiddenLines = 0;
    count(shown, [&](const std::smatch&) { ++shownLines; });
    count(hidden, [&](const std::smatch& m) { hiddenLines += std::stoi(m[1]); });
    EXPECT_LT(shownLines, 100);
    // Each message is either shown or in a summary. For instance, 5 lines shown, 134 hidden and
    // the line that opens the next second add up to 140 sent.
    EXPECT_EQ(shownLines + hiddenLines, sent) << printed;
}

TEST_F(OSCDispatchTest, ActionsAndTheSamplerNeedTheirObjects) {
    send("action/play_stop", {int64_t{1}});
    send("action/play_stop", {int64_t{0}});
    send("action/play_stop");
    send("action/unknown_id");
    EXPECT_THAT(log, testing::ElementsAre("press", "release", "press"));

    const bool gate = kerfin.gateMode().get();
    send("kerfin/gate");
    EXPECT_EQ(kerfin.gateMode().get(), !gate);
    send("kerfin/gate");
    EXPECT_EQ(kerfin.gateMode().get(), gate);
    send("kerfin/choke", {false});
    EXPECT_FALSE(kerfin.chokeMode().get());
    EXPECT_EQ(send("kerfin/loop"), "OSC: unknown kerfin cmd 'loop'\n");

    // Without a registry or a KerfinState the same addresses do nothing: the log stays at the
    // three entries made above.
    osc->registry = nullptr;
    osc->kerfinState = nullptr;
    send("action/play_stop");
    send("kerfin/gate");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(kerfin.gateMode().get(), gate);
}

TEST_F(OSCDispatchTest, StoredBindingsFireByPathAndMonitoringFiresNothing) {
    test::ScopedDefaults defaults;
    BindingStore store;
    InputBinding binding;
    binding.source = BindingSource::osc;
    binding.actionId = "play_stop";
    binding.oscPath = "/looper/go";
    store.bindings = {binding};
    osc->setBindingStore(&store);
    // The stored path is matched whatever the prefix, so both spellings reach it; 1 presses and
    // 0.0 releases.
    send("/kr/looper/go", {int64_t{1}});
    send("looper/go", {0.0f});
    EXPECT_THAT(log, testing::ElementsAre("press", "release"));

    InputMonitor monitor;
    // While the monitor listens for OSC, a message goes to it and fires neither its target nor a
    // stored binding.
    monitor.monitoredSource = BindingSource::osc;
    osc->monitor = &monitor;
    looper.transport.isPlaying = false;
    send("/kr/playStop", {int64_t{1}, 0.25f, std::string("x"), true});
    send("/looper/go");
    EXPECT_FALSE(looper.transport.isPlaying);
    EXPECT_EQ(log.size(), 2u);
    ASSERT_TRUE(monitor.lastOSC.get());
    EXPECT_EQ(monitor.lastOSC.get()->address, "/looper/go");
    // The monitor is local and the controller outlives it, so the pointer is cleared first.
    osc->monitor = nullptr;
}

TEST_F(OSCDispatchTest, TheMonitorSeesArgumentsAsText) {
    InputMonitor monitor;
    monitor.monitoredSource = BindingSource::osc;
    osc->monitor = &monitor;
    send("/kr/x", {int64_t{-3}, 0.123456f, std::string("a b"), true, false});
    ASSERT_TRUE(monitor.lastOSC.get());
    EXPECT_EQ(monitor.lastOSC.get()->argsPretty, "-3 0.1235 \"a b\" T F");
    osc->monitor = nullptr;
}

} // namespace
} // namespace kr
