/*
 * Runs the editing operations of KerfinState on silent material: division count, pitch, gain, loop
 * and offset settings of sections, the playback window, and inserting or deleting sections. Each
 * table case gets a fresh state, applies its edit and checks the result through a const reference.
 * Settings are held in arrays indexed by section, so entries past the current division count can
 * still be read. The last test checks that an observer never meets a half-finished insert.
 */
#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kr {
namespace {

// A state with `frames` silent frames loaded (none: nothing loaded).
void loadSilence(KerfinState& state, int64_t frames, int64_t divisions) {
    state.normalizeInput = false;
    // With no frames the divisions argument is unused; the table test then steps the state to the
    // wanted count itself.
    if (frames > 0)
        state.load(TapeBuffer(48000, TapeBuffer::Frames{frames}), 0, frames, 1, divisions);
}

struct EditCase {
    std::string name;
    int64_t frames;
    int64_t divisions;
    std::function<void(KerfinState&)> edit;
    std::function<void(const KerfinState&)> check;
};

// Reads the stored array directly, so it also reaches entries beyond the current divisions, where
// sectionGainValue gives the default.
template <class T> T entry(const Observable<KerfinSectionArray<T>>& sections, int64_t i) {
    return sections.get()[i];
}

// Looks at section 0, where edits land as long as no other section has been activated.
void pitch(const KerfinState& s, int64_t semitones, int64_t cents) {
    EXPECT_EQ(entry(s.sectionPitchSemi(), 0), semitones);
    EXPECT_EQ(entry(s.sectionPitchCents(), 0), cents);
}

// The window runs from start up to but not including end. Moving it keeps its width: 1500 to 49500
// shifted by 882 would end at 50382, so it stops at 2000 to 50000. Moving one edge always leaves
// at least one frame: an end of 200 moved by -4410 with the start at 100 stops at 101.
void window(const KerfinState& s, int64_t start, int64_t end) {
    EXPECT_EQ(s.globalStart().get(), start);
    EXPECT_EQ(s.globalEnd().get(), end);
}

// Results are limited rather than refused. Divisions stay within 1 to 32, so doubling 20 gives 32
// and halving 3 gives 1. Cents carry into semitones towards zero, so -150 becomes -1 and -50, and
// semitones stop at 48, where the cents stay 0. With 8000 frames in 8 sections each has 1000
// frames, so a start offset ends at 999. Gain starts at 1 and stays within 0 to 2.
TEST(KerfinEditingTest, EditsTable) {
    auto divisionsAre = [](int64_t n) {
        // Captures n by value, because the returned lambda outlives this call.
        return [n](const KerfinState& s) { EXPECT_EQ(s.divisions().get(), n); };
    };
    // clang-format off
    const EditCase cases[] = {
        {"multiply 16", 1000, 16, [](KerfinState& s) { s.multiplyDivisions(); }, divisionsAre(32)},
        {"multiply 20", 1000, 20, [](KerfinState& s) { s.multiplyDivisions(); }, divisionsAre(32)},
        {"multiply 32", 1000, 32, [](KerfinState& s) { s.multiplyDivisions(); }, divisionsAre(32)},
        {"divide 3",    1000, 3,  [](KerfinState& s) { s.divideDivisions(); },   divisionsAre(1)},
        {"divide 1",    1000, 1,  [](KerfinState& s) { s.divideDivisions(); },   divisionsAre(1)},
        {"decrement 1", 1000, 1,  [](KerfinState& s) { s.decrementDivisions(); }, divisionsAre(1)},
        {"increment 32", 1000, 32, [](KerfinState& s) { s.incrementDivisions(); }, divisionsAre(32)},
        {"decrement keeps section 7's settings", 8000, 8,
         [](KerfinState& s) {
             // Sections are 1000 frames long here, so frame 7500 lies in section 7, the last.
             // Going down to 7 divisions removes that index, and the active and viewed sections
             // fall back to 6, while the stored gain of 1 - 0.5 remains.
             s.activateSectionFromAbsolute(7500);
             s.adjustSelectedSectionGain(-0.5f);
             s.decrementDivisions();
         },
         [](const KerfinState& s) {
             EXPECT_EQ(s.activeSection().get(), 6);
             EXPECT_EQ(s.viewSection().get(), 6);
             EXPECT_EQ(entry(s.sectionGain(), 7), 0.5f);
             EXPECT_EQ(s.sectionGainValue(7), 1.0f); // not a section any more
         }},
        {"+1 cent at 99", 1000, 8, [](KerfinState& s) { s.adjustSelectedPitch(0, 99); s.adjustSelectedPitch(0, 1); },
         [](const KerfinState& s) { pitch(s, 1, 0); }},
        {"-1 cent at -99", 1000, 8, [](KerfinState& s) { s.adjustSelectedPitch(0, -99); s.adjustSelectedPitch(0, -1); },
         [](const KerfinState& s) { pitch(s, -1, 0); }},
        {"+12 at +40", 1000, 8, [](KerfinState& s) { s.adjustSelectedPitch(40, 0); s.adjustSelectedPitch(12, 0); },
         [](const KerfinState& s) { pitch(s, 48, 0); }},
        {"-150 cents", 1000, 8, [](KerfinState& s) { s.adjustSelectedPitch(0, -150); },
         [](const KerfinState& s) { pitch(s, -1, -50); }},
        {"+250 cents", 1000, 8, [](KerfinState& s) { s.adjustSelectedPitch(0, 250); },
         [](const KerfinState& s) { pitch(s, 2, 50); }},
        {"gain up to 2", 1000, 8, [](KerfinState& s) { s.adjustSelectedSectionGain(0.98f); s.adjustSelectedSectionGain(0.05f); },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionGain(), 0), 2.0f); }},
        {"gain down to 0", 1000, 8, [](KerfinState& s) { s.adjustSelectedSectionGain(-0.98f); s.adjustSelectedSectionGain(-0.05f); },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionGain(), 0), 0.0f); }},
        {"loops and reverse", 1000, 8,
         [](KerfinState& s) {
             s.toggleForwardLoopSelected();
             // The loop modes exclude each other: choosing ping-pong replaces the forward loop
             // (mode 2), and repeating the toggle of the current mode returns to 0.
             s.togglePingPongLoopSelected();
             s.toggleReverseSelected();
         },
         [](const KerfinState& s) {
             EXPECT_EQ(entry(s.sectionLoopMode(), 0), 2);
             EXPECT_TRUE(entry(s.sectionReverse(), 0));
         }},
        {"forward loop off again", 1000, 8, [](KerfinState& s) { s.toggleForwardLoopSelected(); s.toggleForwardLoopSelected(); },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionLoopMode(), 0), 0); }},
        {"scrub start +4410", 8000, 8, [](KerfinState& s) { s.scrubSectionStart(4410); },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionStartOffsets(), 0), 999); }},
        {"scrub end -4410", 8000, 8, [](KerfinState& s) { s.scrubSectionEnd(-4410); },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionEndOffsets(), 0), -999); }},
        {"window +882 twice", 50000, 8,
         [](KerfinState& s) { s.moveGlobalStart(1500); s.moveGlobalEnd(-500); s.moveGlobalWindow(882); },
         [](const KerfinState& s) { window(s, 2000, 50000); }},
        {"window at the end stays", 50000, 8,
         [](KerfinState& s) { s.moveGlobalStart(1500); s.moveGlobalEnd(-500); s.moveGlobalWindow(882); s.moveGlobalWindow(882); },
         [](const KerfinState& s) { window(s, 2000, 50000); }},
        {"window -441 at the start", 50000, 8,
         [](KerfinState& s) { s.moveGlobalStart(100); s.moveGlobalEnd(1100 - 50000); s.moveGlobalWindow(-441); },
         [](const KerfinState& s) { window(s, 0, 1000); }},
        {"start -4410 at 100", 50000, 8, [](KerfinState& s) { s.moveGlobalStart(100); s.moveGlobalStart(-4410); },
         [](const KerfinState& s) { window(s, 0, 50000); }},
        {"end -4410 at 200", 50000, 8,
         [](KerfinState& s) { s.moveGlobalStart(100); s.moveGlobalEnd(200 - 50000); s.moveGlobalEnd(-4410); },
         [](const KerfinState& s) { window(s, 100, 101); }},
        {"window needs two frames", 1, 8, [](KerfinState& s) { s.moveGlobalWindow(5); s.moveGlobalEnd(-1); },
         [](const KerfinState& s) { window(s, 0, 1); }},
        {"insert mid section 2 of 4", 4000, 4,
         [](KerfinState& s) {
             // Frame 2500 is in section 2 and 3500 in section 3. The insert puts a section with
             // default settings at index 2 and moves the old 2 and 3 to 3 and 4, taking gain 1.5
             // and pitch 3 along. The new section becomes the active one, although 3 was active
             // before.
             s.activateSectionFromAbsolute(2500);
             s.adjustSelectedSectionGain(0.5f);
             s.activateSectionFromAbsolute(3500);
             s.adjustSelectedPitch(3, 0);
             s.insertRegion(2500);
         },
         [](const KerfinState& s) {
             EXPECT_EQ(s.divisions().get(), 5);
             EXPECT_EQ(s.activeSection().get(), 2);
             EXPECT_EQ(s.viewSection().get(), 2);
             EXPECT_EQ(entry(s.sectionGain(), 2), 1.0f);
             EXPECT_EQ(entry(s.sectionGain(), 3), 1.5f);
             EXPECT_EQ(entry(s.sectionPitchSemi(), 4), 3);
         }},
        {"insert at 32", 4000, 32, [](KerfinState& s) { s.insertRegion(100); }, divisionsAre(32)},
        {"insert unloaded", 0, 8, [](KerfinState& s) { s.insertRegion(100); }, divisionsAre(8)},
        {"delete at 1", 4000, 1, [](KerfinState& s) { s.deleteRegion(100); }, divisionsAre(1)},
        {"delete the active last of 4", 4000, 4,
         [](KerfinState& s) {
             // The edited section 1 lies before the deleted one and keeps its index and gain. The
             // active section 3 disappears, so the last remaining one, 2, takes over.
             s.activateSectionFromAbsolute(1500);
             s.adjustSelectedSectionGain(0.5f);
             s.activateSectionFromAbsolute(3999);
             s.deleteRegion(3999);
         },
         [](const KerfinState& s) {
             EXPECT_EQ(s.divisions().get(), 3);
             EXPECT_EQ(s.activeSection().get(), 2);
             EXPECT_EQ(entry(s.sectionGain(), 1), 1.5f);
             EXPECT_EQ(entry(s.sectionGain(), 3), 1.0f);
         }},
        {"delete a middle section shifts the rest down", 4000, 4,
         [](KerfinState& s) {
             s.activateSectionFromAbsolute(3500);
             s.adjustSelectedPitch(5, 0);
             // Frame 1500 is in section 1, so the old section 3 with its pitch of 5 moves to index
             // 2.
             s.deleteRegion(1500);
         },
         [](const KerfinState& s) { EXPECT_EQ(entry(s.sectionPitchSemi(), 2), 5); }},
        {"activate before the window", 4000, 4,
         [](KerfinState& s) { s.moveGlobalStart(1000); s.activateSectionFromAbsolute(10); },
         [](const KerfinState& s) { EXPECT_EQ(s.activeSection().get(), 0); }},
        {"activate at the window's end", 4000, 4,
         [](KerfinState& s) { s.moveGlobalEnd(-1000); s.activateSectionFromAbsolute(3000); },
         [](const KerfinState& s) { EXPECT_EQ(s.activeSection().get(), 3); }},
        {"activate unloaded", 0, 4, [](KerfinState& s) { s.activateSectionFromAbsolute(10); },
         [](const KerfinState& s) { EXPECT_EQ(s.activeSection().get(), -1); }},
        {"unloaded section edits apply", 0, 8,
         [](KerfinState& s) { s.multiplyDivisions(); s.adjustSelectedPitch(1, 0); s.scrubSectionStart(5); },
         [](const KerfinState& s) {
             // Nothing is loaded, yet the divisions double from 8 to 16 and the pitch edit reaches
             // entry 0. Only edits that need frames have no effect.
             EXPECT_EQ(s.divisions().get(), 16);
             pitch(s, 1, 0);
             EXPECT_EQ(entry(s.sectionStartOffsets(), 0), 0); // a one-frame window forces 0
         }},
        {"reset offsets", 8000, 8,
         [](KerfinState& s) { s.scrubSectionStart(50); s.toggleReverseSelected(); s.resetOffsets(); },
         [](const KerfinState& s) {
             // The reset covers the playing direction as well as the scrubbed offsets.
             EXPECT_EQ(entry(s.sectionStartOffsets(), 0), 0);
             EXPECT_FALSE(entry(s.sectionReverse(), 0));
         }},
    };
    // clang-format on
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        KerfinState state;
        loadSilence(state, c.frames, c.divisions);
        if (c.frames == 0) {
            // An unloaded state starts at 8 divisions, and d follows it one step at a time, so a
            // target of 4 takes four decrements. The target must lie within 1 to 32, since the
            // state stops at those limits while d would go on.
            for (int64_t d = 8; d != c.divisions; d += d < c.divisions ? 1 : -1)
                d < c.divisions ? state.incrementDivisions() : state.decrementDivisions();
        }
        c.edit(state);
        c.check(state);
    }
}

TEST(KerfinEditingTest, ARenderSnapshotSeesAllOrNothingOfAnInsert) {
    KerfinState state;
    loadSilence(state, 4000, 4);
    // Frame 3500 selects section 3. Its pitch of 7 must be at index 4 once the insert at frame
    // 100, in section 0, has shifted the later sections up.
    state.activateSectionFromAbsolute(3500);
    state.adjustSelectedPitch(7, 0);
    int told = 0;
    auto sub = state.sectionPitchSemi().subscribe([&](const auto& semis) {
        ++told;
        // Observers run after the lock is released, with the whole edit stored.
        EXPECT_TRUE(state.lock().try_lock());
        // Gives back the lock that try_lock has just taken, so that it is free again for the
        // snapshot below and after the callback.
        state.lock().unlock();
        EXPECT_EQ(semis[4], 7);
        EXPECT_EQ(state.renderSnapshot().divisions, 5);
    });
    state.insertRegion(100);
    // One notification for the whole insert, not one per shifted section. It also proves that the
    // checks inside the observer ran.
    EXPECT_EQ(told, 1);
}

} // namespace
} // namespace kr
