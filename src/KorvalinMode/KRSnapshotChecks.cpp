// The self-checks of the command-line harness.

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "KorvalinMode/KRLanePhysics.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/DecimalText.h"
#include "State/Actions.h"
#include "State/SessionArchiver.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace kr {

namespace fs = std::filesystem;

namespace {

// The transport, the tapes and the sine share this rate, so frame counts and seconds convert one
// way throughout: 96000 frames are 2 seconds.
constexpr double kCheckRate = 48000;

// A transport, its slot table and a controller over them, without an engine.
struct Rig {
    // The length in frames and the length in seconds must describe the same tape: 960000 with 20,
    // or 192000 with 4. The tape goes into slot 0 after all members are built.
    Rig(int64_t tapeLength, double seconds) : transport(tapeLength, kCheckRate) {
        slots.install(0, std::make_shared<TapeBuffer>(kCheckRate, seconds));
    }

    // The lock is held for the whole callback, so several fields change as one step. The scenarios
    // call the actions outside it.
    template <class Change> void change(Change&& c) {
        std::lock_guard lock(transport);
        std::forward<Change>(c)(transport);
    }

    // Declaration order matters: members are built from top to bottom, and the actions are handed
    // the transport and the slots.
    TransportState transport;
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
};

// "[in, out) active=true".
std::string loop(Rig& rig) {
    // Held until the text is built, so both bounds and the flag come from the same moment.
    std::lock_guard lock(rig.transport);
    const TransportState& t = rig.transport;
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    return "[" + std::to_string(t.loopIn) + ", " + std::to_string(t.loopOut) +
           ") active=" + (t.loopActive ? "true" : "false");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
}

// Frames 0 … frames − 1 hold a sine of the frequency at 0.4 on both channels.
void recordSine(TapeBuffer& tape, double frequency, int64_t frames) {
    // Samples are interleaved: frame n fills indices 2n and 2n + 1. The angle is computed from n
    // itself rather than summed up, so rounding does not build up over a long tape.
    for (int64_t n = 0; n < frames; ++n) {
        const auto v = static_cast<float>(
            std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / kCheckRate) * 0.4);
        tape.setSample(2 * n, v);
        tape.setSample(2 * n + 1, v);
    }
    // Counted in frames, not samples, and set once every frame below it is filled.
    tape.setWriteEnd(frames);
}

// The last branch takes whatever is not idle, saving or saved and reads its message; a new
// alternative without that member would not compile.
std::string phaseText(const SessionArchiver::Phase& phase) {
    return std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, SessionArchiver::Idle>) {
                return "idle";
            } else if constexpr (std::is_same_v<P, SessionArchiver::Saving>) {
                return "saving(done: " + std::to_string(p.done) +
                       ", total: " + std::to_string(p.total) + ")";
            } else if constexpr (std::is_same_v<P, SessionArchiver::Saved>) {
                return "saved(\"" + p.name + "\")";
            } else {
                return "failed(\"" + p.message + "\")";
            }
        },
        phase);
}

// Every path below the folder, relative to it, in string order; none when
// the folder cannot be read.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    // The overloads with an error code keep the walk from throwing. A failure to open gives no
    // paths; one midway ends the walk and keeps the paths found so far.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        paths.push_back(it->path().lexically_relative(folder).string());
    // Directory iteration has no specified order; sorting keeps the printed list comparable
    // between runs.
    std::ranges::sort(paths);
    return paths;
}

// Gives 0 when the file cannot be queried, so that prints the same as an empty file.
long long statSize(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Lets the main queue's work run for a slice.
void pumpEvents(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Moves the cursor for 60 steps from 100 to about 406.7, which is column 50 at 8 points a column,
// then prints energy and drag for every fifth column from 40 behind the head up to the head.
void KRSnapshot::wakeTest() {
    constexpr int64_t kColumns = 230;
    constexpr double kColumnWidth = 8;
    // 1,840 / 6 points a second at 60 frames a second.
    constexpr double kStep = 5.111111111111112;
    KRLanePhysics physics;
    double x = 100;
    for (int i = 0; i < 60; ++i) {
        x += kStep;
        physics.step(
            kColumns, kColumns * kColumnWidth,
            {.cursorX = x, .playing = true, .speedMult = 1, .dtScale = 0.5, .reduceMotion = false});
    }
    const auto head = static_cast<int64_t>(x / kColumnWidth);
    std::string items;
    // The lower bound keeps the index from going negative before the cast to size_t. With the head
    // at 50 the columns run 10, 15 … 50, printed as -40 … 0.
    for (int64_t c = std::max<int64_t>(head - 40, 0); c <= head; c += 5) {
        items += (items.empty() ? "" : "  ") + std::to_string(c - head) + ":e" +
                 fixedText(physics.energy()[static_cast<size_t>(c)], 2) + "/d" +
                 fixedText(physics.drag()[static_cast<size_t>(c)], 2);
    }
    std::printf("wake-test head col %lld: %s\n", static_cast<long long>(head), items.c_str());
    std::printf("max energy %s, max drag %s\n",
                fixedText(std::ranges::max(physics.energy()), 2).c_str(),
                fixedText(std::ranges::max(physics.drag()), 2).c_str());
}

// Each scenario toggles a loop that is already active twice and moves the head in between. While
// recording, the head is expected to become the out point going forward and the in point in
// reverse; without recording the bounds should stay.
bool KRSnapshot::loopTest() {
    struct Scenario {
        const char* label;
        std::function<void(Rig&)> steps;
        const char* expectation;
    };
    const auto setHead = [](Rig& rig, int64_t head) {
        rig.change([head](TransportState& t) { t.headPos = head; });
    };
    const Scenario scenarios[] = {
        {"sketch (rec, fwd):   ",
         [&](Rig& rig) {
             rig.actions.recToggle();
             rig.actions.loopToggle();
             setHead(rig, 150000);
             rig.actions.loopToggle();
             rig.actions.recToggle();
         },
         "[48000, 150000) active=true"},
        {"listening (no rec):  ",
         [&](Rig& rig) {
             rig.actions.loopToggle();
             setHead(rig, 150000);
             rig.actions.loopToggle();
         },
         "[48000, 96000) active=true"},
        {"sketch (rec, rev):   ",
         [](Rig& rig) {
             rig.actions.recToggle();
             rig.actions.loopToggle();
             rig.change([](TransportState& t) {
                 t.tapeDir = TapeDirection::reverse;
                 t.headPos = 20000;
             });
             rig.actions.loopToggle();
         },
         "[20000, 96000) active=true"},
    };
    bool allAsExpected = true;
    for (const Scenario& scenario : scenarios) {
        // A fresh rig for each scenario, so no loop, direction or recording state carries over to
        // the next.
        Rig rig(960000, 20);
        rig.change([](TransportState& t) {
            t.loopIn = 48000;
            t.loopOut = 96000;
            t.loopActive = true;
            t.isPlaying = true;
        });
        scenario.steps(rig);
        const std::string got = loop(rig);
        // One mismatch keeps the result false, yet the remaining scenarios still run and print.
        allAsExpected = allAsExpected && got == scenario.expectation;
        std::printf("%s%s   expect %s\n", scenario.label, got.c_str(), scenario.expectation);
    }
    return allAsExpected;
}

bool KRSnapshot::archiveTest(const fs::path& folder) {
    Rig rig(192000, 4);
    recordSine(*rig.slots.tape(0), 220, 96000);
    rig.slots.install(1, std::make_shared<TapeBuffer>(kCheckRate, 4.0));
    recordSine(*rig.slots.tape(1), 440, 144000);
    rig.slots.install(TapeSlots::slotIndex(1, 0), std::make_shared<TapeBuffer>(kCheckRate, 4.0));
    // Two tracks, playing and an active loop give the "after" line values to compare with once the
    // save has started a new session.
    rig.change([](TransportState& t) {
        t.trackCount = 2;
        t.isPlaying = true;
        t.loopActive = true;
        t.loopOut = 90000;
        t.loopIn = 1000;
    });
    SessionArchiver archiver(MainQueue::main());
    // Set before the save starts, so that the files land in the folder listed below.
    archiver.dirOverride = folder;

    archiver.saveAndStartNew(rig.actions);
    // The archiver was given the main queue, so this thread must keep running events for the phase
    // to move on; a plain sleep would hold that work up. Checked again after each slice of about
    // 50 ms.
    while (std::holds_alternative<SessionArchiver::Saving>(archiver.phase()))
        pumpEvents(50);

    // Copied once, so the printed phase and the returned result agree.
    const SessionArchiver::Phase phase = archiver.phase();
    std::printf("archive-test phase: %s\n", phaseText(phase).c_str());
    for (const std::string& path : listing(folder))
        std::printf("  %s  %lld B\n", path.c_str(), statSize(folder / path));
    {
        std::lock_guard lock(rig.transport);
        const TransportState& t = rig.transport;
        // An empty slot prints a write end of -1, which tells it apart from a tape with nothing
        // written.
        const auto t1A = rig.slots.tape(0);
        std::printf("after: tracks=%lld playing=%s loop=%s head=%lld t1A.writeEnd=%lld t2A=%s\n",
                    static_cast<long long>(t.trackCount), t.isPlaying ? "true" : "false",
                    t.loopActive ? "true" : "false", static_cast<long long>(t.headPos),
                    static_cast<long long>(t1A ? t1A->writeEnd() : -1),
                    rig.slots.tape(1) ? "kept" : "gone");
    }
    return !std::holds_alternative<SessionArchiver::Failed>(phase);
}

} // namespace kr
