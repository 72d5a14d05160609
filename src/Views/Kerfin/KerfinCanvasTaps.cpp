#include "Views/Kerfin/KerfinCanvasTaps.h"

#include "Kerfin/KerfinState.h"
#include "Views/Kerfin/KerfinCanvasDrawing.h"

#include <algorithm>
#include <optional>

namespace kr {

namespace {

// The keys as the rest of the program maps them: Ctrl is Command, Super is Control.
void dispatch(KerfinState& state, int64_t frame, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ShiftModifier)
        state.deleteRegion(frame);
    else if (modifiers & Qt::MetaModifier)
        state.insertRegion(frame);
    else if (modifiers & Qt::ControlModifier)
        state.audition(frame);
    else
        state.activateSectionFromAbsolute(frame);
}

// The share of the width left of the click, 0 ... 1; none without a width.
std::optional<double> share(QPointF at, QSizeF size) {
    if (size.width() <= 0) return std::nullopt;
    return std::clamp(at.x(), 0.0, size.width()) / size.width();
}

} // namespace

void handleTimelineTap(KerfinState& state, QPointF at, QSizeF size,
                       Qt::KeyboardModifiers modifiers) {
    const int64_t length = state.length();
    const auto part = share(at, size);
    if (length <= 0 || !part) return;
    dispatch(state, int64_t(*part * double(length)), modifiers);
}

void handleMainTap(KerfinState& state, QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers) {
    const auto part = share(at, size);
    if (state.length() <= 0 || !part) return;
    const auto [start, end] = zoomRange(state);
    dispatch(state, start + int64_t(*part * double(std::max<int64_t>(end - start, 1))), modifiers);
}

} // namespace kr
