/*
 * Lays out the mixer in a scrolling column and connects it to the looper state in both directions.
 * Edits go out through the actions object, which may be null, and changes come back through
 * observables whose handlers call refresh(). That one method reads the state again and rewrites
 * the widgets, whichever value changed. Track volumes and pans have another source: they are read
 * from the transport under its lock. The help card and the MIDI learn layer lie over the content
 * and are shown or hidden, not rebuilt.
 */
#include "Views/Mixer/MixerView.h"

#include "Audio/TransportState.h"
#include "Audio/WriteFXKind.h"
#include "Kit/VXBlockToggle.h"
#include "Platform/Qt/TiedSubscription.h"
#include "Platform/Text/DecimalText.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Controls/VerticalScrollArea.h"
#include "Views/Help/HelpButton.h"
#include "Views/Help/HelpCover.h"
#include "Views/Mixer/FXControlRow.h"
#include "Views/Mixer/InputFaders.h"
#include "Views/Mixer/MixerHelpOverlay.h"
#include "Views/Mixer/TrackFaderRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <utility>

namespace kr {

namespace {

constexpr int kInset = 12;
constexpr int kSpacing = 12;
constexpr int kGap = 8;
constexpr int kInputHeight = 34;
constexpr int kMasterSpacing = 6;
constexpr int kMasterPadding = 2;
const QColor kBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);
const QColor kMasterGrey = QColor::fromRgbF(0.45f, 0.45f, 0.45f);

using LibraryText::label;

// A section title in the dimmed text style.
QLabel* title(const QString& text, QWidget* parent) {
    return label(text, KorvalinFonts::brand(15), VX::muted, parent);
}

QWidget* gap(QWidget* parent) {
    auto* made = new QWidget(parent);
    made->setFixedHeight(kGap);
    return made;
}

QString percent(float playVol) {
    return QString::fromStdString(cFormat("%.0f%%", static_cast<double>(playVol) * 100));
}

// Lies over the input faders while MIDI learn is on: the upper half picks the
// input volume as the learn target, the lower half the input pan.
class LearnLayer final : public QWidget {
public:
    LearnLayer(QWidget* over, std::function<void(const std::string&)> onMidiLearn)
        : QWidget(over), onMidiLearn_(std::move(onMidiLearn)) {
        // Watches the parent's events to follow its size, as no layout manages this layer. Created
        // after the faders, it is stacked above them.
        over->installEventFilter(this);
        setGeometry(over->rect());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
    // Accepting the press keeps the gesture here, so that the release also arrives at this layer
    // and the parent does not see the press.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        const QPointF at = event->position();
        // A release outside the layer cancels the pick. At a height of 34, a release at y 10 picks
        // the volume and one at y 20 the pan.
        if (!onMidiLearn_ || !QRectF(rect()).contains(at)) return;
        onMidiLearn_(at.y() < height() / 2.0 ? "inputVol" : "inputPan");
    }

private:
    std::function<void(const std::string&)> onMidiLearn_;
};

} // namespace

MixerView::MixerView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                     std::function<void(const std::string&)> onMidiLearn, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), actions_(actions),
      onMidiLearn_(std::move(onMidiLearn)) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new VerticalScrollArea(this);
    frame->addWidget(scroll_);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->addWidget(title("Input", content));
    header->addStretch(1);
    helpButton_ = new HelpButton(
        false, [this] { setShowHelp(!showHelp_); }, content);
    header->addWidget(helpButton_);
    column->addLayout(header);
    column->addWidget(buildInput(viewTuning));

    // The gap and the heading live in the same container as the track rows, so hiding it removes
    // the whole section.
    tracks_ = new QWidget(content);
    auto* tracks = new QVBoxLayout(tracks_);
    tracks->setContentsMargins(0, 0, 0, 0);
    tracks->setSpacing(kSpacing);
    tracks->addWidget(gap(tracks_));
    tracks->addWidget(title("Tracks", tracks_));
    column->addWidget(tracks_);

    column->addWidget(gap(content));
    masterTitle_ = title("Master", content);
    column->addWidget(masterTitle_);
    column->addWidget(buildMaster(viewTuning));
    column->addWidget(gap(content));
    column->addWidget(buildVuzuzoveHeader());
    // Rows are added in kAllWriteFXKinds order; refresh() relies on that to match them by index.
    for (const WriteFXKind kind : kAllWriteFXKinds) {
        const auto name = displayName(kind);
        FXControlRow::Writers writers{
            [this, kind](bool on) {
                // The click has already flipped the toggle, so without actions refresh() puts it
                // back to the state's value.
                if (actions_)
                    actions_->setWriteFXEnabled(kind, on);
                else
                    refresh();
            },
            [this, kind](double p) {
                if (actions_) actions_->setWriteFXSane(kind, static_cast<float>(p));
            },
            [this, kind](double p) {
                if (actions_) actions_->setWriteFXMess(kind, static_cast<float>(p));
            },
        };
        fxRows_.push_back(new FXControlRow(
            viewTuning, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            std::move(writers), content));
        column->addWidget(fxRows_.back());
    }
    column->addStretch(1);
    scroll_->setContent(content);

    // The cover's callback and the help button both end in setShowHelp, which keeps the flag, the
    // button and the cover in step.
    helpCover_ = new HelpCover(
        new MixerHelpOverlay, Qt::AlignCenter, [this] { setShowHelp(false); }, this);
    helpCover_->hide();

    // The handlers ignore the value they get, because refresh() reads what it shows again from the
    // state.
    for (const auto* observable : {&state_.trackCount, &state_.activeTrack})
        tieSubscription(*this, observable->subscribe([this](const auto&) { refresh(); }));
    tieSubscription(*this, state_.syncedTrackMuted.subscribe([this](const auto&) { refresh(); }));
    tieSubscription(*this, state_.playVol.subscribe([this](const auto&) { refresh(); }));
    tieSubscription(*this, state_.writeFX.subscribe([this](const auto&) { refresh(); }));
    tieSubscription(*this, state_.midiLearnActive.subscribe([this](const auto&) { refresh(); }));
    // Fills in the first values. It touches the rows, the faders and the learn layer, so it must
    // come after they are built.
    refresh();
}

QWidget* MixerView::buildInput(ViewTuningState& viewTuning) {
    // Made without a parent; adding it to the column in the constructor gives it one.
    inputFaders_ = new InputFaders(
        state_, viewTuning,
        [this](float vol) {
            if (actions_) actions_->setInputVol(vol);
        },
        [this](float pan) {
            if (actions_) actions_->setInputPan(pan);
        });
    inputFaders_->setFixedHeight(kInputHeight);
    // The layer gets its own copy of the callback, so onMidiLearn_ must be set before this runs,
    // as the initialiser list does.
    learnLayer_ = new LearnLayer(inputFaders_, onMidiLearn_);
    return inputFaders_;
}

QWidget* MixerView::buildMaster(ViewTuningState& viewTuning) {
    auto* master = new QWidget;
    auto* row = new QHBoxLayout(master);
    row->setContentsMargins(0, kMasterPadding, 0, kMasterPadding);
    row->setSpacing(kMasterSpacing);
    auto* vol = label("Vol", KorvalinFonts::brand(11), kMasterGrey, master);
    vol->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    vol->setFixedWidth(22);
    // The fader's 0 to 1 stands for a volume of 0 to 2: 0.25 writes 0.5, and the second callback
    // writes 1, the middle.
    masterFader_ = new PixelHFader(
        "", viewTuning, 0.5, 0.5, QColor::fromRgbF(0.3f, 0.8f, 0.5f),
        [this](double p) {
            if (actions_) actions_->setPlayVol(static_cast<float>(2 * p));
        },
        [this] {
            if (actions_) actions_->setPlayVol(1);
        },
        master);
    masterFader_->setFixedHeight(16);
    masterText_ = label("", KorvalinFonts::secondary(10), kMasterGrey, master);
    masterText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    masterText_->setFixedWidth(35);
    row->addWidget(vol);
    row->addWidget(masterFader_, 1);
    row->addWidget(masterText_);
    return master;
}

QWidget* MixerView::buildVuzuzoveHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title("Vuzuzove", header));
    row->addStretch(1);
    autoAttenToggle_ = new VXBlockToggle("AUTO ATTEN", autoAttenuate_, VX::accent, false,
                                         VX::textFont(12, VXWeight::regular), header);
    // As with the effect toggles, the click has changed autoAttenuate_ before this runs, so the
    // new value is either passed on or undone.
    connect(autoAttenToggle_, &QAbstractButton::clicked, this, [this] {
        if (actions_)
            actions_->setWriteFXAutoAttenuate(autoAttenuate_.get());
        else
            refresh();
    });
    row->addWidget(autoAttenToggle_);
    return header;
}

void MixerView::buildTrackRows(int64_t count) {
    // deleteLater() leaves a row alive until control returns to the event loop, so a row whose own
    // event led here can still finish.
    for (TrackFaderRow* row : trackRows_)
        row->deleteLater();
    trackRows_.clear();
    auto* column = static_cast<QVBoxLayout*>(tracks_->layout());
    for (int64_t t = 0; t < count; ++t) {
        // `t` is captured by value, so a row keeps writing to its own track index.
        trackRows_.push_back(new TrackFaderRow(
            t, viewTuning_,
            [this, t](double vol) {
                if (actions_) actions_->setTrackVol(t, static_cast<float>(vol));
            },
            [this, t](double pan) {
                if (actions_) actions_->setTrackPan(t, static_cast<float>(pan));
            },
            tracks_));
        column->addWidget(trackRows_.back());
    }
}

// The member pointer chooses which per-track array to read, so volume and pan share one path.
// Without actions, or for a track the transport does not have, the fallback is returned.
double MixerView::trackValue(TrackArray<float> TransportState::*array, int64_t track,
                             float fallback) const {
    if (!actions_) return fallback;
    TransportState& transport = actions_->transport();
    float value = fallback;
    {
        // The range check and the read share one lock, so code that also takes the lock cannot
        // change the track count between them.
        std::lock_guard guard(transport);
        if (track >= 0 && track < transport.trackCount) value = (transport.*array).load(track);
    }
    return value;
}

void MixerView::refresh() {
    const int64_t count =
        std::clamp<int64_t>(state_.trackCount.get(), 0, TransportState::kTrackCapacity);
    // A single track gets no rows: counts 0 and 1 give 0, and 2 gives 2.
    const int64_t rows = count >= 2 ? count : 0;
    // Rebuilding only when the number changes keeps the existing row widgets through plain value
    // updates.
    if (static_cast<int64_t>(trackRows_.size()) != rows) buildTrackRows(rows);
    tracks_->setVisible(rows > 0);
    // The mute list may be shorter than the track count; a track past its end counts as not muted.
    const std::vector<bool>& muted = state_.syncedTrackMuted.get();
    for (int64_t t = 0; t < rows; ++t) {
        trackRows_[static_cast<size_t>(t)]->setValues({
            .totalTracks = count,
            .isActive = t == state_.activeTrack.get(),
            .isMuted = t < static_cast<int64_t>(muted.size()) && muted[static_cast<size_t>(t)],
            .volume = trackValue(&TransportState::trackVols, t, 1.0f),
            .pan = trackValue(&TransportState::trackPans, t, 0.0f),
        });
    }
    const float playVol = state_.playVol.get();
    // Volume 1 puts the fader at 0.5. A volume of 2.5 stops it at 1, while the text still says
    // 250%.
    masterFader_->setValue(std::clamp(static_cast<double>(playVol), 0.0, 2.0) / 2);
    masterText_->setText(percent(playVol));
    const WriteVuzuzoveSettings& fx = state_.writeFX.get();
    autoAttenuate_ = fx.autoAttenuate;
    for (size_t i = 0; i < kAllWriteFXKinds.size(); ++i) {
        const WriteFXStage& stage = fx.stage(kAllWriteFXKinds[i]);
        fxRows_[i]->setValues({stage.enabled, stage.sane, stage.mess});
    }
    learnLayer_->setVisible(state_.midiLearnActive.get());
}

void MixerView::setShowHelp(bool shown) {
    showHelp_ = shown;
    helpButton_->setShown(shown);
    helpCover_->setVisible(shown);
    if (shown) helpCover_->raise();
}

void MixerView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kBackground);
}

void MixerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cover belongs to no layout, so its size has to follow the widget's here.
    helpCover_->setGeometry(rect());
}

} // namespace kr
