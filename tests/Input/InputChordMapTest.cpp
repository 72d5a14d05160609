/*
 * Tests the matcher that turns key-down and key-up events into press and release actions. Most
 * cases are small scripts: ChordRig parses each step, drives one InputChordMap and a manual queue,
 * and the log of fired actions is compared with the expected one. Events of the direct origin act
 * at once, while a computer key's release waits for a short window, in case the key is only
 * repeating. Time moves solely through "wait" steps, so each case gives the same result on every
 * run. Further tests check return values and closures that call back into the matcher.
 */
#include "Input/InputChordMap.h"

#include "Platform/Queues/ManualMainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace kr {
namespace {

using Keys = std::vector<std::string>;
using Origin = InputChordMap::KeyOrigin;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;

// A binding of the script's matcher; its press and release write "press:<name>"
// and "release:<name>" to the log.
struct Bind {
    std::string name;
    Keys keys;
    std::string context = "global";
    // When true, each repeat of a held key fires the press again; there is still one release.
    bool repeatable = false;
    // When false, the map gets an empty action as its release, which also changes what keyUp
    // returns.
    bool hasRelease = true;
};

struct ChordRig {
    // Declared before the map, which keeps a pointer to it, so that it is built first and
    // destroyed last.
    ManualMainQueue queue;
    InputChordMap map{&queue};
    std::vector<std::string> log;

    // Normalises the chord, so a script may list keys in any order. Order of calls matters: of two
    // equal bindings in a context the earlier one wins.
    void bind(const Bind& b) {
        map.append({.keys = InputChordMap::normalize(b.keys),
                    .context = b.context,
                    .repeatable = b.repeatable,
                    .onPress = [this, name = b.name] { log.push_back("press:" + name); },
                    .onRelease = b.hasRelease ? InputChordMap::Action([this, name = b.name] {
                        log.push_back("release:" + name);
                    })
                                              : InputChordMap::Action()});
    }

    // One step: "v key [context]" key-down (context "main" unless given),
    // "^ key" key-up, "kv"/"k^" the same of a computer key, "rv"/"r^" of a
    // computer key marked as auto-repeat, "wait ms" time passing, "mods a,b"
    // the held modifiers, "reset", "clear". A key event may carry the toolkit's
    // time of the event: "kv@120 space".
    void run(const std::string& step) {
        std::istringstream words(step);
        std::string verb, key, context = "main";
        // A missing word leaves its string as it was: context stays "main", and "mods " with
        // nothing after it leaves key empty, which later gives an empty set of modifiers.
        words >> verb >> key >> context;
        InputChordMap::EventTime at;
        // The stamp has to come off before the verb is tested by its last letter: "kv@120" becomes
        // "kv" with a time of 120 ms. Without a stamp the event time stays unset.
        if (const auto stamp = verb.find('@'); stamp != std::string::npos) {
            at = milliseconds(std::stoi(verb.substr(stamp + 1)));
            verb.resize(stamp);
        }
        // The word "reset" also begins with r, which does no harm since that step never uses the
        // origin.
        const Origin origin = verb.starts_with('k')   ? Origin::keyboard
                              : verb.starts_with('r') ? Origin::keyboardRepeat
                                                      : Origin::direct;
        if (verb.ends_with('v')) {
            map.keyDown(key, context, origin, at);
        } else if (verb.ends_with('^')) {
            map.keyUp(key, origin, at);
        } else if (verb == "wait") {
            queue.advance(milliseconds(std::stoi(key)));
        } else if (verb == "mods") {
            std::set<std::string> active;
            std::istringstream names(key);
            for (std::string name; std::getline(names, name, ',');)
                active.insert(name);
            // Passes the full set of modifiers now held, so any that is left out counts as
            // released.
            map.syncModifiers(active);
        } else if (verb == "reset") {
            map.reset();
        } else if (verb == "clear") {
            map.clearBindings();
        } else {
            // FAIL leaves the function with a plain return, so run() has to return void; the steps
            // after this one still run.
            FAIL() << "unknown step " << step;
        }
    }
};

struct Script {
    const char* name;
    std::vector<Bind> bindings;
    std::vector<std::string> steps;
    std::vector<std::string> log;
};

// Modifiers go in the order cmd, ctrl, opt, shift, and the other keys keep the order they came in,
// so y before x stays that way. Repeated keys are not merged. Names must match exactly: "Shift"
// and "command" are treated as ordinary keys and stay where they are.
TEST(InputChordMap, NormalizePutsModifiersFirstInTheirOrder) {
    const std::vector<std::pair<Keys, Keys>> cases = {
        {{"shift", "cmd", "r"}, {"cmd", "shift", "r"}},
        {{"left", "shift"}, {"shift", "left"}},
        {{"y", "opt", "x", "shift", "ctrl", "cmd"}, {"cmd", "ctrl", "opt", "shift", "y", "x"}},
        {{"shift", "a", "shift", "a"}, {"shift", "shift", "a", "a"}},
        {{"Shift", "command", "pad1"}, {"Shift", "command", "pad1"}},
        {{}, {}},
    };
    for (const auto& [keys, normalized] : cases)
        EXPECT_EQ(InputChordMap::normalize(keys), normalized);
}

// A key-down first tries all held keys as a chord and then falls back to the modifiers plus the
// new key. With shift, a and s held, shift+a+s has no binding, so shift+s fires, and plain s does
// not. A binding of the current context beats a global one. A chord ends as soon as one of its
// keys goes up, so dropping cmd releases cmd+k and the later key-up of k finds nothing to release.
TEST(InputChordMap, EventScriptsFireTheBestBindingAndItsReleaseOnce) {
    // clang-format off
    const std::vector<Script> scripts = {
        {"a held, s falls back to its own binding",
         {{"a", {"a"}}, {"s", {"s"}}},
         {"v a", "v s", "^ s", "^ a"},
         {"press:a", "press:s", "release:s", "release:a"}},
        {"shift,a,s tries shift+a+s, then shift+s",
         {{"s", {"s"}}, {"S", {"shift", "s"}}, {"A", {"shift", "a", "x"}}},
         {"mods shift", "v a", "v s", "^ s"},
         {"press:S", "release:S"}},
        {"auto-repeat fires a repeatable press again, one release",
         {{"pan", {"right"}, "global", true}},
         {"v right", "v right", "v right", "^ right", "^ right"},
         {"press:pan", "press:pan", "press:pan", "release:pan"}},
        {"auto-repeat of a plain binding fires nothing more",
         {{"play", {"space"}}},
         {"v space", "v space", "^ space"},
         {"press:play", "release:play"}},
        {"cmd chord released at the modifier change, not at the key-up",
         {{"k", {"cmd", "k"}}, {"cmd alone", {"cmd"}}},
         {"mods cmd", "v cmd", "v k", "mods ", "^ k", "^ cmd"},
         {"press:k", "release:k"}},
        {"main binding in main, global one elsewhere",
         {{"global", {"x"}}, {"main", {"x"}, "main"}},
         {"v x", "^ x", "v x kerfin", "^ x", "v x other", "^ x"},
         {"press:main", "release:main", "press:global", "release:global", "press:global",
          "release:global"}},
        {"first of two equal bindings wins",
         {{"first", {"d"}, "kerfin"}, {"second", {"d"}, "kerfin"}},
         {"v d kerfin", "^ d", "v d kerfin", "^ d"},
         {"press:first", "release:first", "press:first", "release:first"}},
        {"clearBindings fires the held chord's release and drops the bindings",
         {{"h", {"h"}}},
         {"v h", "clear", "^ h", "v h"},
         {"press:h", "release:h"}},
        {"reset fires the releases and forgets the held keys",
         {{"h", {"h"}}},
         {"v h", "reset", "^ h", "v h"},
         {"press:h", "release:h", "press:h"}},
        {"a key whose key-up never came counts as a repeat",
         {{"n", {"n"}}},
         {"v n", "v n", "^ n", "v n"},
         {"press:n", "release:n", "press:n"}},
        {"a release fires for each chord holding the key",
         {{"a", {"a"}}, {"ab", {"a", "b"}}},
         {"v a", "v b", "^ b", "^ a"},
         {"press:a", "press:ab", "release:ab", "release:a"}},
        {"a binding of another context, and one without a release",
         {{"z", {"z"}, "main", false, false}},
         {"v y", "v z kerfin", "^ z", "v z", "^ z"},
         {"press:z"}},
    };
    // clang-format on
    for (const auto& script : scripts) {
        // A new rig for each script, so that keys left held by one cannot affect the next.
        ChordRig rig;
        for (const auto& b : script.bindings)
            rig.bind(b);
        for (const auto& step : script.steps)
            rig.run(step);
        EXPECT_EQ(rig.log, script.log) << script.name;
    }
}

// Some systems report a held key as a run of releases and presses. A computer key's release is
// therefore held back for 50 ms, and a press within that time joins the old hold as a repeat. When
// both events are stamped, the stamps decide: up at 100 and down at 149 is a repeat, down at 150
// is a new press, even if the queue has not moved. With one stamp missing, the queue's time
// decides. Another key or a modifier change in between ends the hold at once.
TEST(InputChordMap, AComputerKeyThatRepeatsIsOneHeldKey) {
    // "play" as play_stop: not repeatable, with a release; "pan" repeatable.
    const std::vector<Bind> bindings = {{"play", {"space"}}, {"pan", {"right"}, "global", true}};
    // clang-format off
    const std::vector<Script> scripts = {
        {"unmarked repeats of a plain binding fire nothing more", {},
         {"kv space", "k^ space", "kv space", "k^ space", "kv space", "k^ space", "wait 50"},
         {"press:play", "release:play"}},
        {"unmarked repeats of a repeatable binding fire again, one release", {},
         {"kv right", "k^ right", "kv right", "k^ right", "kv right", "k^ right", "wait 50"},
         {"press:pan", "press:pan", "press:pan", "release:pan"}},
        {"marked repeats, releases marked too", {},
         {"kv space", "r^ space", "rv space", "r^ space", "rv space", "k^ space", "wait 50",
          "kv right", "r^ right", "rv right", "k^ right", "wait 50"},
         {"press:play", "release:play", "press:pan", "press:pan", "release:pan"}},
        {"marked presses without releases", {},
         {"kv right", "rv right", "rv right", "k^ right", "wait 50"},
         {"press:pan", "press:pan", "press:pan", "release:pan"}},
        {"a press after the window is a new press", {},
         {"kv space", "k^ space", "wait 50", "kv space", "k^ space", "wait 50"},
         {"press:play", "release:play", "press:play", "release:play"}},
        {"just inside the window it is still a repeat", {},
         {"kv space", "k^ space", "wait 49", "kv space", "k^ space", "wait 50"},
         {"press:play", "release:play"}},
        {"stamped events: a late main thread does not join a release and a new press", {},
         {"kv@0 space", "k^@100 space", "kv@150 space", "k^@200 space", "wait 50"},
         {"press:play", "release:play", "press:play", "release:play"}},
        {"stamped events: a release and press inside the window stay a repeat", {},
         {"kv@0 space", "k^@100 space", "kv@149 space", "k^@300 space", "wait 50"},
         {"press:play", "release:play"}},
        {"a stamp on one side only leaves the queue's window to decide", {},
         {"kv space", "k^@100 space", "kv space", "k^ space", "wait 50"},
         {"press:play", "release:play"}},
        {"another key between release and press ends the hold first", {},
         {"kv space", "k^ space", "kv right", "kv space", "k^ right", "k^ space", "wait 50"},
         {"press:play", "release:play", "press:pan", "press:play", "release:pan",
          "release:play"}},
        {"a modifier change between release and press ends the hold first", {},
         {"kv space", "k^ space", "mods shift", "kv space", "mods ", "k^ space", "wait 50"},
         {"press:play", "release:play"}},
        {"a marked press of a key never seen down fires only repeatable bindings", {},
         {"rv space", "k^ space", "wait 50", "rv right", "k^ right", "wait 50"},
         {"press:pan"}},
        {"a release whose press never came, and a reset while one waits", {},
         {"k^ space", "r^ space", "wait 50", "kv space", "k^ space", "reset", "wait 50",
          "kv space"},
         {"press:play", "release:play", "press:play"}},
    };
    // clang-format on
    for (const auto& script : scripts) {
        ChordRig rig;
        // The scripts here leave their own binding list empty and share the two above.
        for (const auto& b : bindings)
            rig.bind(b);
        for (const auto& step : script.steps)
            rig.run(step);
        EXPECT_EQ(rig.log, script.log) << script.name;
        // No task may be left due once a script ends; one still waiting would be a release already
        // fired or cancelled.
        EXPECT_EQ(rig.queue.runDue(), 0) << script.name;
    }
}

TEST(InputChordMap, AComputerKeysReleaseFiresOnceTheRepeatWindowHasPassed) {
    ChordRig rig;
    rig.bind({"h", {"h"}});
    rig.bind({"quiet", {"q"}, "global", false, false});
    EXPECT_TRUE(rig.map.keyDown("h", "main", Origin::keyboard));
    // The result tells the caller that a release belongs to this key, although it fires only
    // later. Until then the key still counts as held.
    EXPECT_TRUE(rig.map.keyUp("h", Origin::keyboard)) << "a release will fire";
    EXPECT_THAT(rig.map.heldKeys(), ElementsAre("h"));
    // One millisecond short of the window nothing has fired; the next millisecond completes it.
    rig.queue.advance(InputChordMap::kRepeatWindow - milliseconds(1));
    EXPECT_THAT(rig.log, ElementsAre("press:h"));
    rig.queue.advance(milliseconds(1));
    EXPECT_THAT(rig.log, ElementsAre("press:h", "release:h"));
    EXPECT_THAT(rig.map.heldKeys(), IsEmpty());

    EXPECT_TRUE(rig.map.keyDown("q", "main", Origin::keyboard));
    // The return value depends on whether a release action exists, not on the key having been
    // held.
    EXPECT_FALSE(rig.map.keyUp("q", Origin::keyboard)) << "no release to fire";
    EXPECT_FALSE(rig.map.keyUp("q", Origin::keyboardRepeat));

    // A matcher that goes while a release waits leaves nothing behind to run.
    ManualMainQueue queue;
    {
        // The map is destroyed before its queue while a release is pending. It has to withdraw
        // that task, or the queue would call into a dead object; advance() returning 0 shows that
        // nothing ran.
        InputChordMap map(&queue);
        map.keyDown("x", "main", Origin::keyboard);
        map.keyUp("x", Origin::keyboard);
    }
    EXPECT_EQ(queue.advance(InputChordMap::kRepeatWindow), 0);
}

// The return value says whether an action fired or, for a key-up, will fire. No origin is given,
// so these are direct events and releases happen inside the call.
TEST(InputChordMap, ResultsSayWhetherSomethingFired) {
    ChordRig rig;
    rig.bind({"c", {"cmd", "c"}});
    rig.bind({"r", {"r"}, "global", true, false});
    EXPECT_FALSE(rig.map.keyDown("cmd", "main")) << "a modifier alone";
    EXPECT_TRUE(rig.map.keyDown("c", "main"));
    EXPECT_FALSE(rig.map.keyDown("c", "main")) << "repeat of a plain binding";
    EXPECT_THAT(rig.map.heldKeys(), ElementsAre("cmd", "c"));
    // Letting go of cmd ends cmd+c while c is still down, so the release is reported here and the
    // later key-up of c returns false.
    EXPECT_TRUE(rig.map.keyUp("cmd")) << "the chord is released with its modifier";
    EXPECT_THAT(rig.log, ElementsAre("press:c", "release:c"));
    EXPECT_FALSE(rig.map.keyUp("c"));
    EXPECT_TRUE(rig.map.keyDown("r", "main"));
    // A repeat of a repeatable binding fires again and returns true, unlike the repeat of cmd+c
    // above.
    EXPECT_TRUE(rig.map.keyDown("r", "main"));
    EXPECT_FALSE(rig.map.keyUp("r")) << "no release registered";
    EXPECT_THAT(rig.map.heldKeys(), IsEmpty());
}

TEST(InputChordMap, ClosuresMayResetOrClearTheMatcherWhileItRuns) {
    ChordRig rig;
    // Appended directly because these closures call back into the map, which bind() has no way to
    // express.
    rig.map.append({.keys = {"a"},
                    .context = "global",
                    .onPress = [&] { rig.log.push_back("press:a"); },
                    .onRelease =
                        [&] {
                            rig.log.push_back("release:a");
                            rig.map.reset(); // a quit from a key release
                        }});
    rig.bind({"b", {"b"}});
    rig.map.append({.keys = {"c"},
                    .context = "global",
                    .onPress =
                        [&] {
                            rig.log.push_back("press:c");
                            // This removes the binding whose press is running. The map must keep
                            // the closure alive until it returns, since the next line still uses
                            // what it captured.
                            rig.map.clearBindings(); // a binding edit from a key press
                            // Added during the key-down of c, but it must not fire for that same
                            // press; "press:c2" comes with the next one.
                            rig.bind({"c2", {"c"}});
                        },
                    .onRelease = [&] { rig.log.push_back("release:c"); }});

    for (auto step : {"v a", "v b", "v x", "^ a", "^ b"})
        rig.run(step);
    // The reset inside a's release also lets go of b, so "release:b" is logged during "^ a" and
    // the later "^ b" adds nothing.
    EXPECT_THAT(rig.log, ElementsAre("press:a", "press:b", "release:a", "release:b"));

    rig.log.clear();
    for (auto step : {"v b", "v c", "^ c", "^ b", "v c", "^ c"})
        rig.run(step);
    // Clearing the bindings during c's press releases the held b before its own key-up, and c
    // still gets its one release although its binding is gone. The key-ups that follow add no
    // second release.
    EXPECT_THAT(rig.log, ElementsAre("press:b", "press:c", "release:b", "release:c", "press:c2",
                                     "release:c2"));
}

} // namespace
} // namespace kr
