#include "KorvalinMode/KRStageModel.h"

#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRLanePeaks.h"
#include "KorvalinMode/KRLaneSource.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRWave.h"
#include "Platform/Text/DecimalText.h"
#include "State/LooperState.h"
#include "Theme/VX.h"
#include "Theme/VXPixel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr double kMaxFrameStep = 0.1;
constexpr double kMergeSlide = 0.3;
constexpr double kMergeSettle = 0.2;
constexpr double kMergeHold = 0.85;
constexpr double kReducedBarOpacity = 0.575;
constexpr double kMeterWidth = 6;
constexpr double kMinLabelHeight = 12;
constexpr double kTextBox = 1000;
// A lane at rest looks at its spikes in one frame of this many.
constexpr int64_t kRestLookEvery = 4;
// The lanes' changes beyond this many, shared among them, are laid a lane's
// as one.
constexpr size_t kMostLaneChanges = 64;
// At most this many changes of a frame besides the lanes': the meters, the
// hint, the readout, the gem and its line, old and new.
constexpr size_t kOtherChanges = 16;
// Room for the latency readout's longest text.
constexpr QSizeF kReadoutBox(200, 28);
// Room for the empty stage's hint above and below its middle.
constexpr double kHintHeight = 28;
constexpr const char* kEmptyHint =
    "R TO RECORD   \u00B7   CLICK TO PLACE THE CURSOR   \u00B7   \u21E7/ FOR KEYS";

KRRGB laneColour(int64_t i) {
    return KRPalette::tracks[static_cast<size_t>(i % 4)];
}

QRectF qrect(const KRRect& r) {
    return {r.x, r.y, r.width, r.height};
}

QFont stageFont(double size, double tracking) {
    QFont font = VX::textFont(size, VXWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// Text in a box of kTextBox around the anchor, aligned to it as `align` says.
void drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour,
              QPointF anchor, Qt::Alignment align) {
    QRectF box(anchor.x() - kTextBox / 2, anchor.y() - kTextBox / 2, kTextBox, kTextBox);
    if (align & Qt::AlignLeft) box.moveLeft(anchor.x());
    if (align & Qt::AlignBottom) box.moveBottom(anchor.y());
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, static_cast<int>(align), text);
}

// Every point of the stage.
QRect wholeStage(const KRStageLayout& layout) {
    return {0, 0, static_cast<int>(std::ceil(layout.size.width)),
            static_cast<int>(std::ceil(layout.size.height))};
}

// The whole points that hold a rectangle, with one more around it for what a
// picture laid on a whole pixel reaches.
QRect pointsOf(const QRectF& r) {
    return r.toAlignedRect().adjusted(-1, -1, 1, 1);
}

// Where the lane's ground and spikes paint.
QRect laneArea(const KRLaneLayer::Key& ground) {
    return pointsOf(qrect(KRLaneLayer::area(ground)).united(qrect(ground.tape)));
}

// The input meters at the left edge, the output meters at the right.
QRectF meterRect(const KRStageLayout& layout, size_t m) {
    const double width = layout.size.width;
    const double x[] = {0, kMeterWidth, width - 2 * kMeterWidth, width - kMeterWidth};
    return {x[m], 0, kMeterWidth, layout.size.height};
}

QPointF hintAnchor(const KRStageLayout& layout) {
    return {layout.tape.x + layout.tape.width / 2, layout.size.height * 0.28};
}

// The hint stands centred on its anchor and reaches at most across the stage.
KRRect hintArea(const KRStageLayout& layout) {
    return {0, hintAnchor(layout).y() - kHintHeight / 2, layout.size.width, kHintHeight};
}

QPointF readoutAnchor(const KRStageLayout& layout) {
    return {layout.tape.x + 4, layout.size.height - 4};
}

// The readout stands on its anchor and runs right from it.
KRRect readoutArea(const KRStageLayout& layout) {
    const QPointF anchor = readoutAnchor(layout);
    return {anchor.x() - 2, anchor.y() - kReadoutBox.height() + 2, kReadoutBox.width(),
            kReadoutBox.height()};
}

double speedMult(TapeSpeed speed) {
    switch (speed) {
    case TapeSpeed::half:
        return 0.5;
    case TapeSpeed::doubled:
        return 2.0;
    default:
        return 1.0;
    }
}

} // namespace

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

KRRect KRStageModel::laneRect(const KRStageLayout& layout, int64_t i,
                              const std::optional<MergeLayout>& merge) {
    if (!merge)
        return {layout.wave.x, (layout.laneH + layout.laneGap) * static_cast<double>(i),
                layout.wave.width, layout.laneH};
    // While settling, a virtual slot at the source index shrinks from 0.15 h away.
    const bool shifted = merge->settling && i >= merge->source;
    const double slots = static_cast<double>(layout.tracks + (merge->settling ? 1 : 0));
    const int64_t k = shifted ? i + 1 : i;
    const double h = layout.size.height / (slots - merge->p);
    const double row =
        k < merge->source ? static_cast<double>(k) : static_cast<double>(k) - merge->p;
    return {layout.wave.x, h * row, layout.wave.width, std::max(h - layout.laneGap, 1.0)};
}

bool KRStageModel::meets(const std::vector<QRect>& due, const QRect& area) {
    return std::ranges::any_of(due, [&](const QRect& d) { return d.intersects(area); });
}

KRLanePhysics& KRStageModel::physics(int64_t lane) {
    return lanes_[lane];
}

std::optional<KRStageModel::MergeLayout> KRStageModel::stepMerge(const LooperState& state, double t,
                                                                 bool reduceMotion) {
    if (const auto& merge = state.trackMerge.get()) {
        mergeVisual = merge;
        mergeSettledAt.reset();
        if (reduceMotion) return std::nullopt;
        const double x = (t - merge->started) / kMergeSlide;
        const double q = x < 0 ? 1 : 1 - std::min(x, 1.0);
        return MergeLayout{kMergeHold * (1 - q * q * q), merge->source, false};
    }
    if (!mergeVisual) return std::nullopt;
    if (!mergeSettledAt) mergeSettledAt = t;
    const double e = t - *mergeSettledAt;
    if (e >= kMergeSettle) {
        mergeVisual.reset();
        return std::nullopt;
    }
    if (reduceMotion) return std::nullopt;
    const double p = kMergeHold + (1 - kMergeHold) * std::min(e / kMergeSettle, 1.0);
    return MergeLayout{p, mergeVisual->source, true};
}

const std::vector<QRect>& KRStageModel::step(const KRStageLayout& layout, const LooperState& state,
                                             double t, double displayScale, bool reduceMotion,
                                             bool arrived, double floorDb) {
    const double dt = lastT ? std::clamp(t - *lastT, 0.0, kMaxFrameStep) : 0;
    lastT = t;

    Frame frame{
        .number = steps++,
        .t = t,
        .dt = dt,
        .dtScale = dt * 30,
        .view = viewRange(state),
        .tracks = std::max(state.trackCount.get(), int64_t{1}),
        .columns = std::max(static_cast<int64_t>(std::ceil(layout.tape.width * 0.125)), int64_t{1}),
        .cursorX = std::nullopt,
        .floorAmp = std::pow(10.0, floorDb / 20),
        .merge = std::nullopt,
        .reduceMotion = reduceMotion,
        .displayScale = displayScale};
    const double rel = static_cast<double>(state.headPos - frame.view.start) /
                       static_cast<double>(frame.view.length);
    if (rel >= 0 && rel <= 1 && state.tapeLength >= 1) frame.cursorX = rel * layout.tape.width;

    rearmCursor(state);
    frame.merge = stepMerge(state, t, reduceMotion);
    frame_ = frame;

    due_.clear();
    // Room for every lane's changes and the rest: a frame allocates nothing.
    due_.reserve(static_cast<size_t>(frame.tracks) + kMostLaneChanges + kOtherChanges);
    duePixels_.reserve(due_.capacity());
    laneDuePixels_.reserve(due_.capacity());
    for (int64_t i = 0; i < frame.tracks; ++i)
        stepLane(layout, state, frame, i);
    overlays_ = overlaysOf(state);
    stepOverlays(layout, overlays_);
    stepCursor(layout, state, frame, arrived);

    // A merge moves every lane and lays its banner over them.
    const Stage stage{.size = layout.size,
                      .displayScale = displayScale,
                      .tracks = frame.tracks,
                      .reduceMotion = reduceMotion,
                      .merging = frame.merge || state.trackMerge.get()};
    const bool whole = shownStage_ != stage || stage.merging;
    shownStage_ = stage;
    if (whole) due_.assign(1, wholeStage(layout));
    return due_;
}

void KRStageModel::paint(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
                         const std::vector<QRect>& due) {
    const Frame& frame = *frame_;
    duePixels_.clear();
    for (const QRect& r : due) {
        const QRectF pixels = painter.deviceTransform().mapRect(QRectF(r));
        // Off whole pixels the painter's clip may round them otherwise: the
        // pictures are then laid whole within the clip.
        if (pixels != QRectF(pixels.toRect())) {
            duePixels_.clear();
            break;
        }
        duePixels_.push_back(pixels.toRect());
    }
    for (int64_t i = 0; i < frame.tracks; ++i) {
        const QRect area = laneArea(laneCaches_[i].ground);
        if (!frame.merge && !meets(due, area)) continue;
        // The lane's pictures look only at the due rectangles they meet.
        const QRect pixels = painter.deviceTransform().mapRect(area);
        laneDuePixels_.clear();
        for (const QRect& r : duePixels_)
            if (r.intersects(pixels)) laneDuePixels_.push_back(r);
        // A lane drawn as it is (in a merge) changes the painter's state, which
        // goes with the lane; a lane laid from its picture changes none.
        if (frame.merge) painter.save();
        paintLane(painter, state, frame, i, laneDuePixels_);
        if (frame.merge) painter.restore();
    }

    if (const auto& merge = state.trackMerge.get()) {
        const KRRGB colour = laneColour(std::max(merge->destination, int64_t{0}));
        const QString banner = QStringLiteral("MERGING %1 \u2192 %2")
                                   .arg(merge->source + 1)
                                   .arg(merge->destination + 1);
        drawText(painter, banner, stageFont(12, 1), srgb(colour, 1),
                 {layout.tape.x + layout.tape.width / 2, 14}, Qt::AlignCenter);
        const double a = frame.reduceMotion
                             ? kReducedBarOpacity
                             : 0.35 + 0.45 * (std::sin((frame.t - merge->started) * 8) + 1) / 2;
        painter.fillRect(QRectF(layout.tape.x, 0, layout.tape.width, 2), srgb(colour, a));
    }

    for (size_t m = 0; m < overlays_.meters.size(); ++m)
        painter.fillRect(meterRect(layout, m), overlays_.meters[m]);
    if (overlays_.hint) drawHint(painter, layout, frame.displayScale);
    drawReadout(painter, state, layout, frame.displayScale);
    paintCursor(painter, layout, due);
}

void KRStageModel::render(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
                          double t, double displayScale, bool reduceMotion, bool arrived,
                          double floorDb) {
    step(layout, state, t, displayScale, reduceMotion, arrived, floorDb);
    all_.assign(1, wholeStage(layout));
    paint(painter, layout, state, all_);
}

int64_t KRStageModel::tilesRasterised() const {
    int64_t tiles = 0;
    for (const auto& [lane, cache] : laneCaches_)
        tiles += cache.scratch.triangles.tilesRasterised();
    return tiles;
}

QString KRStageModel::latencyText(const LooperState& state) {
    if (state.noAudio) return QStringLiteral("NO AUDIO");
    if (state.latencyMs <= 0) return {};
    return QString::fromStdString(cFormat("RT %.1f MS", state.latencyMs.get()));
}

// Laid from its picture, drawn again only when the stage's size changes: the
// font and the text's layout cost more than the rest of an idle frame.
void KRStageModel::drawHint(QPainter& painter, const KRStageLayout& layout, double displayScale) {
    const QPointF anchor = hintAnchor(layout);
    const Hint key{.anchor = anchor, .width = layout.size.width, .displayScale = displayScale};
    const bool changed = hintOf_ != key;
    hintOf_ = key;
    hint_.paint(painter, hintArea(layout), displayScale, changed, [&](QPainter& over) {
        drawText(over, QString::fromUtf8(kEmptyHint), stageFont(11, 1.2), VX::muted, anchor,
                 Qt::AlignCenter);
    });
}

// Laid from its picture, laid out and drawn again only when it changes: laying
// out text allocates.
void KRStageModel::drawReadout(QPainter& painter, const LooperState& state,
                               const KRStageLayout& layout, double displayScale) {
    const QPointF anchor = readoutAnchor(layout);
    const Readout key{.noAudio = state.noAudio.get(),
                      .latencyMs = state.latencyMs.get(),
                      .anchor = anchor,
                      .displayScale = displayScale};
    const bool changed = readoutOf_ != key;
    if (changed) {
        readoutOf_ = key;
        readoutText_ = latencyText(state);
    }
    if (readoutText_.isEmpty()) return;
    readout_.paint(painter, readoutArea(layout), displayScale, changed, [&](QPainter& over) {
        drawText(over, readoutText_, stageFont(11, 1), VX::muted, anchor,
                 Qt::AlignLeft | Qt::AlignBottom);
    });
}

KRStageModel::Overlays KRStageModel::overlaysOf(const LooperState& state) {
    return {.meters = {KRWave::meterColor(KRPalette::meterIn, state.peakInL),
                       KRWave::meterColor(KRPalette::meterIn, state.peakInR),
                       KRWave::meterColor(KRPalette::meterOut, state.peakOutL),
                       KRWave::meterColor(KRPalette::meterOut, state.peakOutR)},
            .hint = state.syncedMaxWriteEnd == 0 && !state.isRecording,
            .noAudio = state.noAudio,
            .latencyMs = state.latencyMs};
}

void KRStageModel::stepOverlays(const KRStageLayout& layout, const Overlays& now) {
    const std::optional<Overlays> shown = std::exchange(shownOverlays_, now);
    if (!shown) return due_.push_back(wholeStage(layout));
    for (size_t m = 0; m < now.meters.size(); ++m)
        if (VX::pixel(now.meters[m]) != VX::pixel(shown->meters[m]))
            due_.push_back(pointsOf(meterRect(layout, m)));
    if (now.hint != shown->hint) due_.push_back(pointsOf(qrect(hintArea(layout))));
    if (now.noAudio != shown->noAudio || now.latencyMs != shown->latencyMs)
        due_.push_back(pointsOf(qrect(readoutArea(layout))));
}

void KRStageModel::stepLane(const KRStageLayout& layout, const LooperState& state,
                            const Frame& frame, int64_t i) {
    const KRRect lane = laneRect(layout, i, frame.merge);
    const KRRect tape{layout.tape.x, lane.y, layout.tape.width, lane.height};
    LaneCache& cache = laneCaches_[i];
    cache.frame = readPeaks(state, frame, i, cache.peaks);
    cache.ground = groundKey(state, frame, i, lane, tape, cache.frame, cache);
    const bool groundChanged = cache.shownGround != cache.ground;
    cache.shownGround = cache.ground;
    if (groundChanged) due_.push_back(laneArea(cache.ground));
    if (!cache.frame) return;
    const double volScale = trackEntry(state.syncedTrackVols.get(), i, 1.0f);
    cache.motion = {.cursorX = frame.cursorX,
                    .playing = state.isPlaying,
                    .speedMult = speedMult(state.tapeSpeed),
                    .dtScale = frame.dtScale,
                    .reduceMotion = frame.reduceMotion};
    cache.look = {.volScale = volScale,
                  .t = frame.t,
                  .playGain = volScale * state.playVol,
                  .opacityScale = i == state.activeTrack ? 1.0 : 2.0,
                  .peaksRevision = cache.peaks.revision()};
    KRWave::stepSpikes(physics(i), qrect(tape), *cache.frame, cache.motion);
    // Lanes move with every frame of a merge, and are drawn whole as they are.
    if (frame.merge) {
        cache.scratch.planned = KRWave::Scratch::Planned::nothing;
        return;
    }
    // Only the tiles whose spikes moved are laid again.
    const double scale = frame.displayScale;
    // At rest a spike drifts a hundredth of a point a frame: each lane looks
    // at its spikes in one frame of a few, the lanes in turn.
    const bool mayWait = (frame.number + i) % kRestLookEvery != 0;
    const std::vector<QRect>& changes = KRWave::workOutSpikes(
        QTransform::fromScale(scale, scale), qrect(tape), *cache.frame, cache.ground.base,
        physics(i), cache.motion, cache.look, cache.scratch, mayWait);
    if (groundChanged || changes.empty()) return;
    const auto points = [scale](const QRect& r) {
        return QRectF(QPointF(r.topLeft()) / scale, QSizeF(r.size()) / scale).toAlignedRect();
    };
    // Many changes of one lane are laid as the box around them: a region of
    // many rectangles costs the painter more than the pixels between them.
    if (changes.size() >
        std::max<size_t>(kMostLaneChanges / static_cast<size_t>(frame.tracks), 1)) {
        QRect box;
        for (const QRect& r : changes)
            box |= r;
        return due_.push_back(points(box));
    }
    for (const QRect& r : changes)
        due_.push_back(points(r));
}

void KRStageModel::paintLane(QPainter& painter, const LooperState& state, const Frame& frame,
                             int64_t i, std::span<const QRect> within) {
    const bool merging = state.trackMerge.get().has_value();
    if (merging && frame.merge && i == frame.merge->source)
        painter.setOpacity(1 - 0.8 * frame.merge->p);

    LaneCache& cache = laneCaches_[i];
    const KRRect& lane = cache.ground.lane;
    const KRRect& tape = cache.ground.tape;
    const KRWave::Peaks* peaks = cache.frame;
    const auto ground = [&](QPainter& p) {
        drawGround(p, state, frame, i, lane, tape);
        if (peaks) KRWave::drawUnderglow(p, qrect(tape), *peaks, cache.ground.base, cache.scratch);
    };
    // Lanes move with every frame of a merge: drawn as they are.
    if (frame.merge)
        ground(painter);
    else
        cache.layer.paint(painter, cache.ground, ground, within);

    if (peaks)
        KRWave::drawSpikes(painter, qrect(tape), *peaks, cache.ground.base, physics(i),
                           cache.motion, cache.look, cache.scratch, within);

    const int64_t divisions = state.loopDivisions;
    if (i == state.activeTrack && state.loopActive && divisions >= 2) {
        for (int64_t n = 1; n < divisions; ++n) {
            const double x = std::floor(tape.x + tape.width * static_cast<double>(n) /
                                                     static_cast<double>(divisions));
            painter.fillRect(QRectF(x, tape.maxY() - 4, 1, 4), QColor::fromRgbF(1, 1, 1, 0.25f));
        }
    }
}

// The lane's fill, gutter, centre line and loop overlay.
void KRStageModel::drawGround(QPainter& painter, const LooperState& state, const Frame& frame,
                              int64_t i, const KRRect& lane, const KRRect& tape) {
    const KRRGB colour = laneColour(i);
    const bool active = i == state.activeTrack;
    if (active)
        painter.fillRect(qrect(lane),
                         state.isRecording ? VX::withOpacity(VX::rec, 0.22) : srgb(colour, 0.11));

    if (state.trackCount > 1) {
        const bool muted = trackEntry(state.syncedTrackMuted.get(), i, false);
        painter.fillRect(QRectF(lane.x, lane.y, 3, lane.height), srgb(colour, muted ? 0.35 : 1.0));
        if (lane.height >= kMinLabelHeight) {
            const bool sideB = trackEntry(state.syncedTrackSide.get(), i, int64_t{0}) != 0;
            const QString label = QString::number(i + 1) + (sideB ? u'B' : u'A');
            drawText(painter, label, stageFont(11, 0), active ? srgb(colour, 1) : VX::muted,
                     {lane.x + 5, lane.y + lane.height / 2}, Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    painter.fillRect(QRectF(tape.x, std::floor(tape.y + tape.height / 2), tape.width, 1),
                     QColor::fromRgbF(1, 1, 1, 0.06f));

    if (active || state.trackCount < 2)
        KRWave::drawLoop(painter, qrect(tape), frame.view,
                         trackEntry(state.syncedRefOn.get(), i, false),
                         trackEntry(state.syncedRefLen.get(), i, int64_t{0}));
}

KRLaneLayer::Key KRStageModel::groundKey(const LooperState& state, const Frame& frame, int64_t i,
                                         const KRRect& lane, const KRRect& tape,
                                         const KRWave::Peaks* peaks, const LaneCache& cache) {
    const bool active = i == state.activeTrack;
    const bool muted = trackEntry(state.syncedTrackMuted.get(), i, false);
    return {.lane = lane,
            .tape = tape,
            .displayScale = frame.displayScale,
            .active = active,
            .recording = active && state.isRecording,
            .gutter = state.trackCount > 1,
            .muted = muted,
            .sideB = trackEntry(state.syncedTrackSide.get(), i, int64_t{0}) != 0,
            .loopShown = active || state.trackCount < 2,
            .view = frame.view,
            .refOn = trackEntry(state.syncedRefOn.get(), i, false),
            .refLen = trackEntry(state.syncedRefLen.get(), i, int64_t{0}),
            .peaks = peaks ? std::optional(cache.peaks.revision()) : std::nullopt,
            .base = muted ? KRPalette::mutedWave : laneColour(i)};
}

// The lane's peaks, none when it shows no waveform: no tape table, no tape of
// its own, or no material on either side.
const KRWave::Peaks* KRStageModel::readPeaks(const LooperState& state, const Frame& frame,
                                             int64_t i, KRLanePeaks& kept) {
    const TapeSlots* slots = state.tapeSlots;
    if (!slots) return nullptr;
    const int64_t side = trackEntry(state.syncedTrackSide.get(), i, int64_t{0});
    const int64_t capacity = state.slotCapacity;
    const auto tapeAt = [slots](int64_t slot) {
        return slot >= 0 && slot < TapeSlots::kSlotCount ? slots->tape(slot) : nullptr;
    };
    const std::shared_ptr<TapeBuffer> own = tapeAt(side * capacity + i);
    if (!own) return nullptr;
    const std::shared_ptr<TapeBuffer> other = tapeAt((side != 0 ? 0 : capacity) + i);
    if (own->writeEnd() < 1 && !(other && other->writeEnd() >= 1)) return nullptr;

    const KRLaneSource source{.tape = own,
                              .tapeB = other,
                              .trackIndex = i,
                              .trackSide = side,
                              .cellRefSource = state.cellRefSource,
                              .refOn = trackEntry(state.syncedRefOn.get(), i, false),
                              .refStart = trackEntry(state.syncedRefStart.get(), i, int64_t{0}),
                              .refLen = trackEntry(state.syncedRefLen.get(), i, int64_t{0})};
    return &kept.update(source, frame.view, frame.columns, frame.floorAmp);
}

} // namespace kr
