/*
 * Stacks the legacy look's header, a row of tracks between two level meters, and the transport
 * bar, and keeps them in step with the looper state. A change in the track count throws the rows
 * away and builds them anew; other track changes go through updateRows(), which rewrites every row
 * in place from the state. Peaks bypass the rows and go straight to the meters. The help cover and
 * the learn layers sit outside any layout, so eventFilter() resizes them along with the widgets
 * they cover. User input leaves through Actions, which may be null, and the callbacks.
 */
#include "Views/Legacy/LegacyColumn.h"

#include "Audio/TapeSlots.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Controls/AudioDrop.h"
#include "Views/Controls/MeterView.h"
#include "Views/Controls/TrackColors.h"
#include "Views/Help/HelpCover.h"
#include "Views/Legacy/HeaderView.h"
#include "Views/Legacy/TransportBar.h"
#include "Views/Legacy/VolumeCaret.h"
#include "Views/Legacy/WaveformCanvas.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {

constexpr int kHeaderHeight = 18;
constexpr int kMeterWidth = 12;
constexpr int kCaretWidth = 12;
constexpr int kTransportMinimum = 32;

// T is deduced from both the list and the fallback, so the two must match exactly, hence
// int64_t{0} at the calls. The cast is for vector<bool>, whose elements come back as proxies
// rather than bools.
template <class T> T entry(const std::vector<T>& list, int64_t t, T fallback) {
    return t >= 0 && t < int64_t(list.size()) ? T(list[size_t(t)]) : fallback;
}

// Only the track column takes file drops; any drop of files is taken, also
// before the command controller exists.
class TrackColumn final : public QWidget {
public:
    TrackColumn(Actions* actions, QWidget* parent) : QWidget(parent), actions_(actions) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag not accepted here brings no drop event to this widget.
        if (AudioDrop::carriesFiles(*event->mimeData())) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        if (AudioDrop::handle(*event->mimeData(), event->modifiers(), actions_))
            event->acceptProposedAction();
    }

private:
    Actions* actions_;
};

// The track's name over its row's top-leading corner; clicks pass through.
class TrackLabel final : public QWidget {
public:
    explicit TrackLabel(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The state's per-track lists notify on every sync: the same text and
    // colour change nothing.
    void set(const QString& text, const QColor& color) {
        // Visibility is asked relative to the parent: isVisible() would be false while the whole
        // window is hidden, and an unchanged label would then be set again on each sync.
        if (text == text_ && color == color_ && isVisibleTo(parentWidget()) == !text.isEmpty())
            return;
        text_ = text;
        color_ = color;
        setVisible(!text.isEmpty());
        // No layout manages the label, so it must take its new size itself, after text_ is set,
        // since sizeHint() measures that.
        adjustSize();
        update();
    }
    QSize sizeHint() const override {
        // The extra 3 and 1 pixels are the left and top inset paintEvent() applies; without them
        // the text would be clipped.
        const QFontMetrics metrics(KorvalinFonts::brand(9));
        return {metrics.horizontalAdvance(text_) + 3, metrics.height() + 1};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(KorvalinFonts::brand(9));
        painter.setPen(color_);
        painter.drawText(rect().adjusted(3, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, text_);
    }

private:
    QString text_;
    QColor color_;
};

// Over a caret while MIDI learn is on: a click picks the caret's target.
class LearnLayer final : public QWidget {
public:
    LearnLayer(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    // Accepting the press keeps it from the caret, this layer's parent, and makes the matching
    // release arrive here.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

} // namespace

LegacyColumn::LegacyColumn(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                           Actions* actions, std::function<void()> onExportToKerfin,
                           std::function<void()> onSaveToDisk,
                           std::function<void(const std::string&)> onMidiLearn, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), shapes_(shapes), actions_(actions),
      onMidiLearn_(std::move(onMidiLearn)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(4);

    header_ = new HeaderView(state_);
    header_->setFixedHeight(kHeaderHeight);
    auto* headerBox = new QHBoxLayout;
    headerBox->setContentsMargins(8, 0, 8, 0);
    headerBox->addWidget(header_);
    column->addLayout(headerBox);

    meterRow_ = new QWidget;
    auto* meters = new QHBoxLayout(meterRow_);
    meters->setContentsMargins(8, 4, 8, 4);
    meters->setSpacing(0);
    inputMeter_ = new MeterView(state_.peakInL, state_.peakInR, viewTuning_,
                                QColor::fromRgbF(0.8f, 0.2f, 0.3f), true);
    inputMeter_->setFixedWidth(kMeterWidth);
    trackColumn_ = new TrackColumn(actions_, meterRow_);
    auto* tracks = new QVBoxLayout(trackColumn_);
    tracks->setContentsMargins(2, 0, 2, 0);
    tracks->setSpacing(1);
    outputMeter_ = new MeterView(state_.peakOutL, state_.peakOutR, viewTuning_,
                                 QColor::fromRgbF(0.3f, 0.55f, 0.9f), false);
    outputMeter_->setFixedWidth(kMeterWidth);
    meters->addWidget(inputMeter_);
    // The only stretching item: in a row 400 wide, margins of 16 and meters of 24 leave the tracks
    // 360.
    meters->addWidget(trackColumn_, 1);
    meters->addWidget(outputMeter_);
    column->addWidget(meterRow_, 1);

    transportBar_ =
        new TransportBar(state_, actions_, std::move(onExportToKerfin), std::move(onSaveToDisk));
    transportBar_->setMinimumHeight(kTransportMinimum);
    auto* barBox = new QHBoxLayout;
    barBox->setContentsMargins(8, 0, 8, 0);
    barBox->addWidget(transportBar_);
    column->addLayout(barBox);

    // A child of the meter row alone, so the header with its help button and the transport bar
    // stay uncovered. It must exist before the event filter goes in, because the filter uses it.
    helpCover_ = new HelpCover(state_, meterRow_);
    helpCover_->setVisible(state_.showHelp);
    meterRow_->installEventFilter(this);

    // The notified value is dropped; each reaction reads the state again, so one reaction can
    // serve many fields.
    const auto on = [this](const auto& observable, auto&& react) {
        tieSubscription(*this, observable.subscribe([react](const auto&) { react(); }));
    };
    const auto rows = [this] { updateRows(); };
    // Only the count changes which rows exist, so only it pays for a rebuild.
    on(state_.trackCount, [this] { rebuildRows(); });
    on(state_.activeTrack, rows);
    on(state_.syncedTrackMuted, rows);
    on(state_.syncedTrackSide, rows);
    on(state_.syncedRefOn, rows);
    on(state_.syncedRefStart, rows);
    on(state_.syncedRefLen, rows);
    on(state_.syncedTrackVols, rows);
    on(state_.midiLearnActive, rows);
    on(state_.tapeSlots, rows);
    on(state_.cellRefSource, rows);
    const auto inPeaks = [this] { inputMeter_->setPeaks(state_.peakInL, state_.peakInR); };
    const auto outPeaks = [this] { outputMeter_->setPeaks(state_.peakOutL, state_.peakOutR); };
    on(state_.peakInL, inPeaks);
    on(state_.peakInR, inPeaks);
    on(state_.peakOutL, outPeaks);
    on(state_.peakOutR, outPeaks);
    on(state_.showHelp, [this] {
        helpCover_->setVisible(state_.showHelp);
        helpCover_->raise();
    });
    rebuildRows();
}

// The index is zero-based, the label one-based: t 1, side 1 and muted give "T2BM". Any side but 0
// reads as B.
QString LegacyColumn::trackLabel(int64_t t, int64_t side, bool muted) {
    return QStringLiteral("T%1%2%3")
        .arg(t + 1)
        .arg(side == 0 ? QLatin1Char('A') : QLatin1Char('B'))
        .arg(muted ? QStringLiteral("M") : QString());
}

void LegacyColumn::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0.06f, 0.06f, 0.08f));
}

bool LegacyColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Resize) return QWidget::eventFilter(watched, event);
    if (watched == meterRow_) helpCover_->setGeometry(meterRow_->rect());
    // A caret whose row isn't in rows_ yet matches nothing here; updateRows() sets its layer's
    // geometry once the row is listed.
    for (const Row& row : rows_)
        if (watched == row.caret) row.learnLayer->setGeometry(row.caret->rect());
    // Only watches: the event is passed on, so the resized widget still handles it.
    return QWidget::eventFilter(watched, event);
}

LegacyColumn::Row LegacyColumn::makeRow(int64_t t) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* canvas = new WaveformCanvas(state_, viewTuning_, shapes_);
    // Without actions the canvas gets no callbacks and the caret an empty volume function, so the
    // row only displays.
    if (actions_) {
        Actions* a = actions_;
        canvas->setCallbacks({[a](int64_t f) { a->seek(f); }, [a](int64_t f) { a->loopSetIn(f); },
                              [a](int64_t f) { a->loopSetOut(f); }, [a] { a->loopToggle(); }});
    }
    auto* label = new TrackLabel(canvas);
    label->move(0, 0);
    std::function<void(float)> onVol;
    // The index is captured by value and holds for the row's whole life, as a new track count
    // replaces all rows.
    if (actions_) onVol = [a = actions_, t](float v) { a->setTrackVol(t, v); };
    auto* caret = new VolumeCaret(1, viewTuning_, std::move(onVol));
    caret->setFixedWidth(kCaretWidth);
    // As the caret's child the layer lies over it and is deleted with it. The target's name
    // carries the zero-based index, so the first track is "trackVol0".
    auto* learn = new LearnLayer(
        [this, t] {
            if (onMidiLearn_) onMidiLearn_("trackVol" + std::to_string(t));
        },
        caret);
    caret->installEventFilter(this);
    layout->addWidget(canvas, 1);
    layout->addWidget(caret);
    return {row, canvas, label, caret, learn};
}

void LegacyColumn::rebuildRows() {
    // Deleting the row widget takes its canvas, label, caret and learn layer along and removes it
    // from the layout. The list must be cleared straight after, as its pointers are then dead.
    for (Row& row : rows_)
        delete row.row;
    rows_.clear();
    // A negative count is treated as no tracks.
    const int64_t count = std::max<int64_t>(state_.trackCount, 0);
    for (int64_t t = 0; t < count; ++t) {
        rows_.push_back(makeRow(t));
        trackColumn_->layout()->addWidget(rows_.back().row);
    }
    updateRows();
}

void LegacyColumn::updateRows() {
    const int64_t count = state_.trackCount;
    TapeSlots* slots = state_.tapeSlots;
    for (int64_t t = 0; t < int64_t(rows_.size()); ++t) {
        const Row& row = rows_[size_t(t)];
        // The per-track lists may be shorter than the rows; a missing entry means side A, unmuted,
        // reference off and volume 1.
        const int64_t side = entry(state_.syncedTrackSide.get(), t, int64_t{0});
        const bool muted = entry(state_.syncedTrackMuted.get(), t, false);
        const bool active = state_.activeTrack == t;
        WaveformCanvas::TrackData track;
        // tape is the side now chosen and tapeB the other one: on side 1 they come from sides 1
        // and 0. Without slots both keep their defaults.
        if (slots) {
            track.tape = slots->tape(TapeSlots::slotIndex(side, t));
            track.tapeB = slots->tape(TapeSlots::slotIndex(side == 0 ? 1 : 0, t));
        }
        track.trackIndex = t;
        track.cellRefSource = state_.cellRefSource;
        track.isActiveTrack = active;
        track.isMuted = muted;
        track.trackSideValue = side;
        track.trackRefOn = entry(state_.syncedRefOn.get(), t, false);
        track.trackRefStart = entry(state_.syncedRefStart.get(), t, int64_t{0});
        track.trackRefLen = entry(state_.syncedRefLen.get(), t, int64_t{0});
        row.canvas->setTrack(std::move(track));

        const SRGBColor c = TrackColors::rgb(t, count);
        // Muting wins over being active: a muted track is grey either way, and only unmuted ones
        // are dimmed when inactive.
        const QColor color =
            muted ? QColor::fromRgbF(0.25f, 0.25f, 0.25f)
                  : QColor::fromRgbF(float(c.r), float(c.g), float(c.b), active ? 1.0f : 0.55f);
        // The cast holds because makeRow() puts only a TrackLabel there. A lone track gets an
        // empty text, which hides its label.
        static_cast<TrackLabel*>(row.label)->set(
            count >= 2 ? trackLabel(t, side, muted) : QString(), color);

        row.caret->setPlayVol(entry(state_.syncedTrackVols.get(), t, 1.0f));
        // Set here too, so that the layer fits even if the caret was resized before its row was
        // listed.
        row.learnLayer->setGeometry(row.caret->rect());
        row.learnLayer->setVisible(state_.midiLearnActive);
        row.learnLayer->raise();
    }
}

} // namespace kr
