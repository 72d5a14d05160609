/*
 * Changes how the loaded material is divided and played: the division count, the per-section
 * settings, the selection and the global window. Each public operation runs its body through
 * edit(), directly or by way of editSelected(), and records new values in one KerfinChanges, so
 * related values change as a group. The Locked helpers take no lock themselves; they run inside
 * such a body, and calling edit() from there would lock the same non-recursive mutex twice. No
 * operation here touches the audio: inserting or deleting a section only redistributes the window
 * and moves settings.
 */
#include "Kerfin/KerfinState.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// Moves the entries of one per-section array and puts the default in the
// freed entry: insert shifts [k, divisions) up by one, delete shifts
// (k, divisions) down by one.
template <class T>
KerfinSectionArray<T> inserted(KerfinSectionArray<T> values, int64_t k, int64_t divisions,
                               T fresh) {
    // Runs from the top down so that no entry is overwritten before it is copied. With four
    // divisions and k = 1, entry 3 goes to 4, 2 to 3 and 1 to 2. It writes values[divisions], so
    // the caller must make sure that one more section still fits.
    for (int64_t j = divisions; j > k; --j)
        values[j] = values[j - 1];
    values[k] = fresh;
    return values;
}

template <class T>
KerfinSectionArray<T> deleted(KerfinSectionArray<T> values, int64_t k, int64_t divisions, T fresh) {
    // Needs at least one division. The last used entry is reset because the count shrinks past it,
    // and a later increment would otherwise bring back a stale duplicate of its neighbour.
    for (int64_t j = k; j < divisions - 1; ++j)
        values[j] = values[j + 1];
    values[divisions - 1] = fresh;
    return values;
}

// Stores one entry of a per-section array.
template <class T, class V>
void setEntry(KerfinChanges& c, Observable<KerfinSectionArray<T>>& sections, int64_t i, V value) {
    // The observable holds the whole array as one value, so a single entry is changed by copying
    // the array and setting it again. The cast lets callers pass plain literals such as 0 or 1.
    auto values = sections.get();
    values[i] = static_cast<T>(value);
    c.set(sections, values);
}

} // namespace

// Lists each per-section array. One left out would stay in place during an insert or delete, and
// its settings would then belong to the wrong section. The defaults are typed exactly, as in
// int64_t{0}, because inserted() and deleted() deduce T from both the array and the default.
template <class Reshape> void KerfinState::reshapeSectionsLocked(Changes& c, Reshape reshape) {
    c.set(sectionStartOffsets_, reshape(sectionStartOffsets_.get(), int64_t{0}));
    c.set(sectionEndOffsets_, reshape(sectionEndOffsets_.get(), int64_t{0}));
    c.set(sectionGain_, reshape(sectionGain_.get(), 1.0f));
    c.set(sectionPitchSemi_, reshape(sectionPitchSemi_.get(), int64_t{0}));
    c.set(sectionPitchCents_, reshape(sectionPitchCents_.get(), int64_t{0}));
    c.set(sectionLoopMode_, reshape(sectionLoopMode_.get(), int64_t{0}));
    c.set(sectionReverse_, reshape(sectionReverse_.get(), false));
}

// Clears gain, pitch, loop mode and reverse as well as the offsets, in unused entries too. The
// global window stays as it is.
void KerfinState::resetRegionStateLocked(Changes& c) {
    reshapeSectionsLocked(c, [](auto values, auto fresh) {
        values.fill(fresh);
        return values;
    });
    clampSelectionLocked(c);
}

void KerfinState::clampSelectionLocked(Changes& c) {
    // Stored quietly first so that each step reads the one before it.
    if (divisions_.get() < 1) c.set(divisions_, 1);
    // The count is corrected first, so divisions - 1 is at least 0 as an upper limit. Going from 8
    // to 4 divisions with section 6 active selects section 3. An active section of -1 means none
    // and is kept, while the viewed section must be a real index.
    const int64_t divisions = divisions_.get();
    if (activeSection_.get() >= divisions) c.set(activeSection_, divisions - 1);
    if (viewSection_.get() >= divisions) c.set(viewSection_, divisions - 1);
    if (activeSection_.get() < -1) c.set(activeSection_, -1);
    if (viewSection_.get() < 0) c.set(viewSection_, 0);
}

// Leaves the per-section arrays alone. Settings past the new count survive, so halving 8 to 4 and
// doubling again brings back what sections 4 to 7 had.
void KerfinState::setDivisionsLocked(Changes& c, int64_t divisions) {
    c.set(divisions_, divisions);
    clampSelectionLocked(c);
}

void KerfinState::multiplyDivisions() {
    edit([&](Changes& c) {
        setDivisionsLocked(c, std::min<int64_t>(divisions_.get() * 2, kKerfinMaxSections));
    });
}

void KerfinState::divideDivisions() {
    // Integer division drops the remainder: 5 becomes 2, and doubling that gives 4. The lower
    // limit of 1 catches 1 / 2 = 0.
    edit([&](Changes& c) { setDivisionsLocked(c, std::max<int64_t>(divisions_.get() / 2, 1)); });
}

void KerfinState::incrementDivisions() {
    edit([&](Changes& c) {
        setDivisionsLocked(c, std::min<int64_t>(divisions_.get() + 1, kKerfinMaxSections));
    });
}

void KerfinState::decrementDivisions() {
    edit([&](Changes& c) { setDivisionsLocked(c, std::max<int64_t>(divisions_.get() - 1, 1)); });
}

void KerfinState::resetOffsets() {
    edit([&](Changes& c) { resetRegionStateLocked(c); });
}

template <class F> void KerfinState::editSelected(F&& change) {
    edit([&](Changes& c) {
        // The selection is read under the same lock as the edit, so the index still fits the
        // arrays when the change is applied. Without a valid selection nothing is recorded.
        const int64_t i = selectedSectionIndexLocked();
        if (i >= 0 && i < divisions_.get()) change(c, i);
    });
}

void KerfinState::adjustSelectedSectionGain(float delta) {
    editSelected([&](Changes& c, int64_t i) {
        setEntry(c, sectionGain_, i, std::clamp(sectionGain_.get()[i] + delta, 0.0f, 2.0f));
    });
}

void KerfinState::adjustSelectedPitch(int64_t semitones, int64_t cents) {
    editSelected([&](Changes& c, int64_t i) {
        int64_t s = sectionPitchSemi_.get()[i] + semitones;
        // Cents are added before carrying. 3 semitones and 80 cents plus 50 cents give 130, stored
        // as 4 and 30. A sum of -130 has ceil(-1.3) = -1, which takes one semitone off and leaves
        // -30. The two parts may have opposite signs.
        int64_t ct = sectionPitchCents_.get()[i] + cents;
        // Whole hundreds of cents carry into semitones, towards zero.
        if (ct >= 100) {
            s += ct / 100;
            ct %= 100;
        } else if (ct <= -100) {
            const auto q = static_cast<int64_t>(std::ceil(static_cast<double>(ct) / 100.0));
            s += q;
            ct -= q * 100;
        }
        setEntry(c, sectionPitchSemi_, i, std::clamp<int64_t>(s, -48, 48));
        setEntry(c, sectionPitchCents_, i, std::clamp<int64_t>(ct, -99, 99));
    });
}

void KerfinState::toggleForwardLoopSelected() {
    editSelected([&](Changes& c, int64_t i) {
        // Both loop toggles share one mode value, so switching one on replaces the other: from
        // mode 2 this goes to 1, not to 0.
        setEntry(c, sectionLoopMode_, i, sectionLoopMode_.get()[i] == 1 ? 0 : 1);
    });
}

void KerfinState::togglePingPongLoopSelected() {
    editSelected([&](Changes& c, int64_t i) {
        setEntry(c, sectionLoopMode_, i, sectionLoopMode_.get()[i] == 2 ? 0 : 2);
    });
}

void KerfinState::toggleReverseSelected() {
    editSelected(
        [&](Changes& c, int64_t i) { setEntry(c, sectionReverse_, i, !sectionReverse_.get()[i]); });
}

void KerfinState::scrubSectionStart(int64_t delta) {
    scrub(sectionStartOffsets_, delta);
}

void KerfinState::scrubSectionEnd(int64_t delta) {
    scrub(sectionEndOffsets_, delta);
}

void KerfinState::scrub(Sections<int64_t>& offsets, int64_t delta) {
    editSelected([&](Changes& c, int64_t i) {
        // On the raw window: less than one nominal section either way.
        const int64_t s = globalStart_.get();
        const int64_t e = std::max(globalEnd_.get(), s + 1);
        // A window of 48000 frames in 8 divisions gives 6000, so an offset stays within -5999 to
        // 5999. The minimum of 1 keeps the clamp's limits in order; a zero would make the lower
        // one greater than the upper.
        const int64_t sec = std::max<int64_t>((e - s) / divisions_.get(), 1);
        setEntry(c, offsets, i, std::clamp(offsets.get()[i] + delta, 1 - sec, sec - 1));
    });
}

void KerfinState::moveGlobalStart(int64_t delta) {
    edit([&](Changes& c) {
        if (activeLength_ < 2) return;
        // The end does not move. With a window of 100 to 200, a delta of 500 stops the start at
        // 199, leaving one frame.
        c.set(globalStart_,
              std::max<int64_t>(std::min(globalStart_.get() + delta, globalEnd_.get() - 1), 0));
    });
}

void KerfinState::moveGlobalEnd(int64_t delta) {
    edit([&](Changes& c) {
        if (activeLength_ < 2) return;
        c.set(globalEnd_,
              std::max(globalStart_.get() + 1, std::min(activeLength_, globalEnd_.get() + delta)));
    });
}

void KerfinState::moveGlobalWindow(int64_t delta) {
    edit([&](Changes& c) {
        const int64_t len = activeLength_;
        if (len < 2) return;
        const int64_t oldStart = globalStart_.get();
        const int64_t oldEnd = globalEnd_.get();
        const int64_t width = std::max<int64_t>(oldEnd - oldStart, 1);
        int64_t s = oldStart + delta;
        int64_t e = oldEnd + delta;
        // Hitting either edge slides the window back without shrinking it. In 1000 frames, a
        // window of 100 to 300 moved by -150 lands on 0 to 200, and moved by 800 on 800 to 1000.
        if (s < 0) {
            e = oldEnd - oldStart;
            s = 0;
        }
        if (e > len) {
            s -= e - len;
            e = len;
        }
        int64_t start = std::clamp<int64_t>(s, 0, len - 1);
        int64_t end = std::max(start + 1, std::min(len, e));
        // Reached when clamping changed the width, as for a window longer than the material, which
        // ends up covering all of it.
        if (end - start != width) {
            end = std::min(start + width, len);
            start = std::max<int64_t>(end - width, 0);
        }
        c.set(globalStart_, start);
        c.set(globalEnd_, end);
    });
}

void KerfinState::activateSectionFromAbsolute(int64_t frame) {
    edit([&](Changes& c) {
        const int64_t len = activeLength_;
        const int64_t divisions = divisions_.get();
        if (len < 1 || divisions < 1) return;
        const int64_t s = std::clamp<int64_t>(globalStart_.get(), 0, len - 1);
        const int64_t e = std::max(s + 1, std::min(globalEnd_.get(), len));
        // Uses equal divisions of the window and ignores the section offsets. With 8 divisions
        // over 0 to 48000, frame 13000 gives 2.17 and so section 2. In very long windows the float
        // quotient can round up to 1, which the clamp below brings back to the last section.
        const float f = static_cast<float>(std::clamp(frame, s, e - 1) - s) /
                        static_cast<float>(std::max<int64_t>(e - s, 1));
        const auto i = std::clamp<int64_t>(
            static_cast<int64_t>(std::floor(f * static_cast<float>(divisions))), 0, divisions - 1);
        c.set(activeSection_, i);
        c.set(viewSection_, i);
    });
}

int64_t KerfinState::regionIndexLocked(int64_t atAbsolute, int64_t upper) const {
    // On the raw window, in 32-bit float like the canvases' own mapping.
    const int64_t s = globalStart_.get();
    const int64_t e = globalEnd_.get();
    // The start wins over e - 1, so an empty window gives a fraction of 0 and index 0. The caller
    // picks upper: an insert may name the place after the last section, a delete may not.
    const int64_t a = std::max(std::min(atAbsolute, e - 1), s);
    const float f = static_cast<float>(a - s) / static_cast<float>(std::max<int64_t>(e - s, 1));
    return std::clamp<int64_t>(
        static_cast<int64_t>(std::floor(f * static_cast<float>(divisions_.get()))), 0, upper);
}

void KerfinState::insertRegion(int64_t atAbsolute) {
    edit([&](Changes& c) {
        const int64_t divisions = divisions_.get();
        if (divisions > kKerfinMaxSections - 1 || activeLength_ < 1) return;
        // A rounding onto the window's end inserts after the last section.
        const int64_t k = regionIndexLocked(atAbsolute, divisions);
        reshapeSectionsLocked(
            c, [&](auto values, auto fresh) { return inserted(values, k, divisions, fresh); });
        // No clamping is needed here, since k is at most the old count and therefore a valid index
        // in the new one.
        c.set(divisions_, divisions + 1);
        c.set(activeSection_, k);
        c.set(viewSection_, k);
    });
}

void KerfinState::deleteRegion(int64_t atAbsolute) {
    edit([&](Changes& c) {
        const int64_t divisions = divisions_.get();
        // The only remaining section cannot be deleted.
        if (divisions < 2 || activeLength_ < 1) return;
        const int64_t k = regionIndexLocked(atAbsolute, divisions - 1);
        reshapeSectionsLocked(
            c, [&](auto values, auto fresh) { return deleted(values, k, divisions, fresh); });
        // The selected index is kept where it still fits, so after deleting the selected section
        // it names the one that followed.
        setDivisionsLocked(c, divisions - 1);
    });
}

} // namespace kr
