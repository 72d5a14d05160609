#include "KorvalinMode/KRStageModel.h"

#include "State/LooperState.h"

#include <algorithm>

namespace kr {

KRView KRStageModel::viewRange(const LooperState& state) {
    KRView view{.start = 0,
                .length = 1,
                .tapeLength = state.tapeLength,
                .loopIn = state.loopIn,
                .loopOut = state.loopOut,
                .loopActive = state.loopActive,
                .loopDivisions = state.loopDivisions};
    if (view.loopActive && view.loopIn < view.loopOut) {
        view.start = view.loopIn;
        view.length = view.loopOut - view.loopIn;
    } else {
        const int64_t recorded = state.syncedMaxWriteEnd;
        view.length = recorded >= 1 ? recorded : std::max(view.tapeLength, int64_t{1});
    }
    view.length = std::max(view.length, int64_t{1});
    return view;
}

} // namespace kr
