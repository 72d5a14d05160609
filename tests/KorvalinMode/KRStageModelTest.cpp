/*
 * Checks which stretch of tape the stage shows, decided from the looper state alone. Every case
 * fills a fresh state and compares the whole KRView, with no painter or tape samples involved.
 */
#include "KorvalinMode/KRStageModel.h"

#include "State/LooperState.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(KRStageModelTest, ViewFollowsTheLoopThenTheMaterialThenTheTape) {
    struct Case {
        const char* what;
        bool loopActive;
        int64_t loopIn, loopOut, maxWriteEnd, tapeLength;
        int64_t start, length;
    };
    // A loop sets the view only when it is on and its in point lies before its out point.
    // Otherwise the view runs from 0 to the write end, or to the tape's end if nothing is written,
    // and stays 1 frame long without a tape.
    const Case cases[] = {
        {"active loop", true, 48000, 96000, 200000, 960000, 48000, 48000},
        {"loop off", false, 48000, 96000, 200000, 960000, 0, 200000},
        {"inverted loop", true, 96000, 48000, 200000, 960000, 0, 200000},
        {"empty loop", true, 500, 500, 0, 960000, 0, 960000},
        {"empty tape", false, 0, 0, 0, 960000, 0, 960000},
        {"no tape", false, 0, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LooperState state;
        state.loopActive = c.loopActive;
        state.loopIn = c.loopIn;
        state.loopOut = c.loopOut;
        state.loopDivisions = 7;
        state.syncedMaxWriteEnd = c.maxWriteEnd;
        state.tapeLength = c.tapeLength;
        const KRView want{.start = c.start,
                          .length = c.length,
                          .tapeLength = c.tapeLength,
                          .loopIn = c.loopIn,
                          .loopOut = c.loopOut,
                          .loopActive = c.loopActive,
                          .loopDivisions = 7};
        EXPECT_EQ(KRStageModel::viewRange(state), want);
    }
}

} // namespace
} // namespace kr
