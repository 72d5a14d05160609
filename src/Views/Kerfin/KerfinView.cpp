/*
 * Builds the sampler window and keeps it in step with KerfinState. The constructor stacks the
 * header, timeline, centre and bottom row, then calls refresh, which copies the state into the
 * widgets. Buttons change the state and call refresh at once; while the window is shown, a
 * FrameClock subscription calls it on each tick as well, which picks up changes made elsewhere.
 * The state and tuning are held by reference and must outlive the view, and the state must also
 * outlive the load and export tasks put on the main queue.
 */
#include "Views/Kerfin/KerfinView.h"

#include "Kerfin/KerfinState.h"
#include "Kit/FrameClock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/DecimalText.h"
#include "State/ViewTuningState.h"
#include "Views/Controls/AudioDrop.h"
#include "Views/Controls/LocalPath.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Kerfin/GreyAndRGB.h"
#include "Views/Kerfin/KerfinCanvas.h"
#include "Views/Kerfin/KerfinCanvasTaps.h"
#include "Views/Kerfin/KerfinHelpOverlayView.h"
#include "Views/Kerfin/KerfinInputMeter.h"
#include "Views/Kerfin/KerfinLabel.h"
#include "Views/Kerfin/SidewaysScrollArea.h"

#include <QDropEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kr {

namespace {

constexpr double kHeaderSize = 12;
constexpr double kBottomSpacing = 4;
constexpr int64_t kFineScrub = 441;
constexpr int64_t kCoarseScrub = 4410;

QColor headerButtonColor(bool active) {
    return active ? rgb(0.95, 0.68, 0.12) : white(0.7);
}

// A plain fill, rounded or not.
class Panel final : public QWidget {
public:
    Panel(QColor fill, double radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

    // Called from refresh on every tick, so an unchanged fill returns without a repaint.
    void setFill(const QColor& fill) {
        if (fill == fill_) return;
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Smoothing matters for the round corners alone, so a square panel goes without it.
        painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, fill_);
    }
    // Clicks stop here rather than reaching what lies under the panel.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QColor fill_;
    double radius_;
};

KerfinLabel* paneLabel(const QString& text, const QColor& color) {
    auto* label = new KerfinLabel(text, 14, color);
    label->setBackground(white(0.08, 0.75), QMarginsF(12, 6, 12, 6));
    return label;
}

bool selectedReverse(const KerfinState& state, int64_t index) {
    // The index is not checked here; refresh clamps it before calling.
    return state.sectionReverse().get()[size_t(index)];
}

} // namespace

KerfinView::KerfinView(KerfinState& state, ViewTuningState& tuning,
                       std::function<void(int64_t)> onTrigger, std::function<void()> onStopAll,
                       std::function<void()> onMultiply, std::function<void()> onDivide,
                       QWidget* parent)
    : QWidget(parent), state_(state), tuning_(tuning), onTrigger_(std::move(onTrigger)),
      onStopAll_(std::move(onStopAll)), onMultiply_(std::move(onMultiply)),
      onDivide_(std::move(onDivide)) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(6);
    column->addWidget(buildHeader());
    timeline_ = new KerfinTimelineCanvas(
        state_, tuning_,
        [this](QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers) {
            handleTimelineTap(state_, at, size, modifiers);
        },
        this);
    timeline_->setObjectName("timeline");
    timeline_->setFixedHeight(58);
    column->addWidget(timeline_);
    // The stretch gives the centre all the spare height, while the timeline keeps its fixed one.
    column->addWidget(buildCentre(), 1);
    column->addWidget(buildBottomRow());

    // The guide is a child of the view but belongs to no layout, so it floats above the rest and
    // placeHelp has to position it.
    helpOverlay_ = new KerfinHelpOverlayView(this);
    helpOverlay_->setObjectName("helpOverlay");
    // The guide has no click handling of its own; eventFilter does it from here.
    helpOverlay_->installEventFilter(this);

    // The signal reports changes only, so the current window is read first. focusWindowChanged
    // needs it as the previous window when the first change comes.
    focusWindow_ = QGuiApplication::focusWindow();
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* window) { focusWindowChanged(window); });
    // This must come last, because refresh uses widgets from all three build methods as well as
    // the help guide.
    refresh();
}

QWidget* KerfinView::buildHeader() {
    auto* header = new Panel(headerReactiveColor(state_), 3);
    header_ = header;
    header_->setObjectName("header");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);
    auto caption = [&](const char* text) {
        row->addWidget(new KerfinLabel(text, kHeaderSize, white(0.62)));
    };
    auto button = [&](const char* text, std::function<void()> action) {
        // The action is captured by value because the button outlives this method. The refresh
        // that follows shows the effect without waiting for the next tick.
        auto* label = new KerfinLabel(text, kHeaderSize, headerButtonColor(false), [this, action] {
            action();
            refresh();
        });
        row->addWidget(label);
        return label;
    };

    row->addWidget(new KerfinLabel("/ * Kerfin", 13, white(0.78)));
    status_ = new KerfinLabel({}, 13, {});
    status_->setObjectName("status");
    row->addWidget(status_);
    meta_ = new KerfinLabel({}, kHeaderSize, white(0.67));
    meta_->setObjectName("meta");
    row->addWidget(meta_);
    // Choke and gate reach the render's snapshot, so they change under the lock.
    choke_ = button("POLY", [this] { state_.setChokeMode(!state_.chokeMode().get()); });
    choke_->setObjectName("choke");
    using Scrub = void (KerfinState::*)(int64_t);
    // The two edges and four steps below make eight buttons. Each pairs a member function with a
    // signed distance, so "<<" on the start edge calls scrubSectionStart(-4410) and is named
    // "S:<<".
    for (const auto& edge : {std::pair<const char*, Scrub>{"S:", &KerfinState::scrubSectionStart},
                             std::pair<const char*, Scrub>{"E:", &KerfinState::scrubSectionEnd}}) {
        caption(edge.first);
        for (const auto& step : {std::pair{"<<", -kCoarseScrub}, std::pair{"<", -kFineScrub},
                                 std::pair{">", kFineScrub}, std::pair{">>", kCoarseScrub}}) {
            // Both values are copied into locals because the lists the loops run over are gone by
            // the time a button is clicked.
            const Scrub scrub = edge.second;
            const int64_t delta = step.second;
            button(step.first, [&state = state_, scrub, delta] {
                (state.*scrub)(delta);
            })->setObjectName(QString(edge.first) + step.first);
        }
    }
    // The stack's spacing stands on both sides of the spacer.
    row->addSpacerItem(new QSpacerItem(8 + 8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    caption("MIDI C2+C32");
    gate_ = button("GATE OFF", [this] { state_.setGateMode(!state_.gateMode().get()); });
    gate_->setObjectName("gate");
    normalizeInput_ =
        button("NORM IN", [this] { state_.normalizeInput = !state_.normalizeInput.get(); });
    normalizeInput_->setObjectName("normalizeInput");
    help_ = button("?", [this] { state_.showHelp = !state_.showHelp.get(); });
    help_->setObjectName("help");
    return header_;
}

QWidget* KerfinView::buildCentre() {
    auto* centre = new QWidget;
    auto* row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor meterColor = rgb(1.0, 0.65, 0.06);
    meterL_ = new KerfinInputMeter(0, meterColor);
    meterL_->setObjectName("meterL");
    meterR_ = new KerfinInputMeter(0, meterColor);
    meterR_->setObjectName("meterR");

    auto* pane = new QWidget;
    // The canvas, the recording cover and the empty notice share one grid cell and so lie on top
    // of each other in the order they are added. refresh decides which of them show.
    auto* stack = new QGridLayout(pane);
    stack->setContentsMargins(0, 0, 0, 0);
    main_ = new KerfinMainWaveCanvas(
        state_, tuning_,
        [this](QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers) {
            handleMainTap(state_, at, size, modifiers);
        },
        pane);
    main_->setObjectName("main");
    stack->addWidget(main_, 0, 0);
    recordingCover_ = new Panel(white(0, 0.42), 0, pane);
    recordingCover_->setObjectName("recordingCover");
    auto* cover = new QGridLayout(recordingCover_);
    cover->addWidget(paneLabel("recording...", rgb(1.0, 0.2, 0.2)), 0, 0, Qt::AlignCenter);
    stack->addWidget(recordingCover_, 0, 0);
    emptyLabel_ = paneLabel("press ` to record • drop audio file", white(0.9));
    emptyLabel_->setObjectName("empty");
    stack->addWidget(emptyLabel_, 0, 0, Qt::AlignCenter);

    row->addWidget(meterL_);
    row->addWidget(pane, 1);
    row->addWidget(meterR_);
    return centre;
}

QWidget* KerfinView::buildBottomRow() {
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(int(kBottomSpacing));
    auto add = [&](const char* label, const char* hint, double width,
                   std::function<void()> action) {
        auto* button = new LooperButton(label, false, hint, width, 22, 10, [this, action] {
            action();
            refresh();
        });
        row->addWidget(button);
        return button;
    };
    // The returned lambda keeps a reference to the callback, so it may be given members such as
    // onStopAll_ but never a temporary. A callback that was not set is skipped.
    auto call = [](const std::function<void()>& callback) {
        return [&callback] {
            if (callback) callback();
        };
    };
    KerfinState& s = state_;
    add("STOP", "ESC / SPACE", 44, call(onStopAll_));
    // The actions capture the state by reference and not the view; the wrapper in add supplies the
    // refresh.
    rec_ = add("REC", "` / F1", 42, [&s] { s.toggleRecordArm(); });
    reverse_ = add("REV", "K", 34, [&s] { s.toggleReverseSelected(); });
    loop_ = add("LOOP", "L", 42, [&s] { s.toggleForwardLoopSelected(); });
    pingPong_ = add("PP", "Shift+L", 30, [&s] { s.togglePingPongLoopSelected(); });
    add("NORM", "Normalize selected chop", 42, [&s] { s.normalizeSelectedRegion(); });
    add("÷2", "-", 30, call(onDivide_));
    add("×2", "=", 30, call(onMultiply_));
    // The stack's spacing stands on both sides of the gap.
    row->addSpacing(int(10 + kBottomSpacing));
    add("+1", "+", 30, [&s] { s.incrementDivisions(); });
    add("-1", "F", 30, [&s] { s.decrementDivisions(); });
    add("RESET", "*", 44, [&s] { s.resetOffsets(); });
    add("VOL-", "Selected chop -", 34, [&s] { s.adjustSelectedSectionGain(-0.05f); });
    add("VOL+", "Selected chop +", 34, [&s] { s.adjustSelectedSectionGain(0.05f); });
    add("TRG-", "", 34, [&s] { s.adjustRecordTrigger(-0.01f); });
    add("TRG+", "", 34, [&s] { s.adjustRecordTrigger(0.01f); });
    add("P-", "Down", 32, [&s] { s.adjustSelectedPitch(-1, 0); });
    add("P+", "Up", 32, [&s] { s.adjustSelectedPitch(1, 0); });
    row->addStretch(1);
    // The export is posted to the main queue rather than run inside the click handler. Its task
    // holds the state and not the view, so it does not rely on this window still existing.
    add("Export", "^", 52, [&s] { MainQueue::main().post([&s] { s.exportToFile(); }); });

    auto* scroll = new SidewaysScrollArea;
    scroll->setObjectName("bottomRow");
    scroll->setFixedHeight(28);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: "
                          "transparent; }");
    // The row's layout is complete by now, as QScrollArea needs it before the widget is set. The
    // scroll area also takes ownership of the buttons.
    scroll->setWidget(buttons);
    return scroll;
}

KerfinView::Status KerfinView::status(const KerfinState& state) {
    // The order is the priority: recording wins over armed, and armed over loaded, so a take over
    // a loaded sample reads REC.
    if (state.isRecording().get()) return {"REC", rgb(0.95, 0.2, 0.2)};
    if (state.isRecordArmed().get()) return {"ARMED", rgb(0.95, 0.75, 0.25)};
    if (state.isLoaded().get()) return {"READY", rgb(0.35, 0.9, 0.45)};
    return {"EMPTY", white(0.55)};
}

QString KerfinView::metaText(const KerfinState& state) {
    // A rate below 1, such as 0, is replaced by 1 to keep the division valid. With 88200 frames at
    // 44100, 8 divisions and index 0 the text is "2.0s /8 [1]"; a negative index also shows as 1.
    const double rate = state.sampleRate().get();
    const double seconds = double(state.length()) / (rate < 1 ? 1.0 : rate);
    const int64_t section = std::max<int64_t>(state.selectedSectionIndex(), 0) + 1;
    return QString::fromStdString(cFormat("%.1fs /%lld [%lld]", seconds,
                                          static_cast<long long>(state.divisions().get()),
                                          static_cast<long long>(section)));
}

QColor KerfinView::headerReactiveColor(const KerfinState& state) {
    const float peak = std::max(state.outputPeakL.get(), state.outputPeakR.get());
    // std::clamp would pass a NaN peak on into the colour, so NaN counts as silence. A peak of 0.5
    // gives rgb(0.195, 0.14, 0.09) at opacity 0.8.
    const double l = std::isnan(peak) ? 0.0 : std::clamp(double(peak), 0.0, 1.0);
    return rgb(0.12 + 0.15 * l, 0.10 + 0.08 * l, 0.08 + 0.02 * l, 0.6 + 0.4 * l);
}

void KerfinView::refresh() {
    // Runs on every tick as well as after each button, so it must stay cheap: the labels, the
    // header panel and the meters ignore values they already have.
    const Status now = status(state_);
    status_->setText(now.text);
    status_->setColor(now.color);
    meta_->setText(metaText(state_));
    // header_ is stored as a plain QWidget; the cast holds because buildHeader creates it as a
    // Panel.
    static_cast<Panel*>(header_)->setFill(headerReactiveColor(state_));

    const bool choke = state_.chokeMode().get();
    choke_->setText(choke ? "CHOKE" : "POLY");
    choke_->setColor(headerButtonColor(choke));
    const bool gate = state_.gateMode().get();
    gate_->setText(gate ? "GATE ON" : "GATE OFF");
    gate_->setColor(headerButtonColor(gate));
    normalizeInput_->setColor(headerButtonColor(state_.normalizeInput.get()));
    const bool showHelp = state_.showHelp.get();
    help_->setColor(showHelp ? white(0.95) : rgb(0.4, 0.7, 1.0));
    help_->setBackground(showHelp ? rgb(0.25, 0.5, 0.9) : white(0.13), QMarginsF(3, 1, 3, 1));

    const bool recording = state_.isRecording().get();
    // The clamp needs at least one entry in sectionReverse, since an upper bound of -1 would lie
    // below the lower one. The same index is then used for sectionLoopMode, which must be at least
    // as long.
    const int64_t selected = std::clamp<int64_t>(state_.selectedSectionIndex(), 0,
                                                 int64_t(state_.sectionReverse().get().size()) - 1);
    const int64_t loopMode = state_.sectionLoopMode().get()[size_t(selected)];
    rec_->setActive(recording || state_.isRecordArmed().get());
    reverse_->setActive(selectedReverse(state_, selected));
    // Mode 1 lights LOOP and mode 2 lights PP; with any other value both stay dark.
    loop_->setActive(loopMode == 1);
    pingPong_->setActive(loopMode == 2);

    // The width is read from the tuning each time, so a change shows at the next refresh; values
    // below 1 become 1.
    const int meterWidth = int(std::max<int64_t>(tuning_.kerfinMeterWidth.get(), 1));
    for (KerfinInputMeter* meter : {meterL_, meterR_})
        meter->setFixedWidth(meterWidth);
    // Despite the name of the meter class, these are the output peaks.
    meterL_->setLevel(state_.outputPeakL.get());
    meterR_->setLevel(state_.outputPeakR.get());

    recordingCover_->setVisible(recording);
    // During a take the main canvas gets no clicks, so no section can be edited or auditioned from
    // it.
    main_->setAttribute(Qt::WA_TransparentForMouseEvents, recording);
    emptyLabel_->setVisible(!recording && !state_.isLoaded().get());
    helpOverlay_->setVisible(showHelp);
    // Placing it on each refresh also follows a size hint that changes with the fonts.
    if (showHelp) placeHelp();
    // The canvases keep no copy of what they paint and can't tell when the play head or the tuning
    // moves, so they are repainted unconditionally.
    timeline_->update();
    main_->update();
}

void KerfinView::placeHelp() {
    // The guide takes its full size even in a smaller window, where it overhangs equally on
    // opposite sides and is cut off there.
    QRect frame(QPoint(), helpOverlay_->sizeHint());
    frame.moveCenter(rect().center());
    helpOverlay_->setGeometry(frame);
    helpOverlay_->raise();
}

// One click on the keyboard guide closes it.
bool KerfinView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != helpOverlay_) return false;
    // Press and release are both consumed here, so neither reaches the guide's own handlers. The
    // guide closes on the release, whichever button it was.
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() != QEvent::MouseButtonRelease) return false;
    state_.showHelp = false;
    refresh();
    return true;
}

void KerfinView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(0.05, 0.055, 0.08));
}

void KerfinView::resizeEvent(QResizeEvent*) {
    placeHelp();
}

void KerfinView::showEvent(QShowEvent*) {
    // Refreshing before the subscription brings the widgets up to date at once, as no ticks were
    // followed while the window was hidden.
    refresh();
    if (!frames_) frames_ = FrameClock::main().subscribe([this](const FrameTick&) { refresh(); });
}

void KerfinView::hideEvent(QHideEvent*) {
    // Letting go of the subscription stops the per-frame work while hidden; showEvent sees it
    // empty and subscribes again.
    frames_ = {};
}

void KerfinView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends no drop to a widget that leaves the drag unaccepted, so this test decides whether
    // dropEvent can run at all.
    if (AudioDrop::carriesFiles(*event->mimeData())) event->acceptProposedAction();
}

// Only the first local file counts; one that is not audio is passed over
// without a word. The number of sections is read when the load runs.
void KerfinView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    const auto file = std::ranges::find_if(urls, &QUrl::isLocalFile);
    if (file == urls.end()) {
        event->ignore();
        return;
    }
    // The drop is accepted before the type is checked, so the drag source sees it as taken even
    // when the file is then passed over.
    event->acceptProposedAction();
    if (!AudioDrop::isAudioFile(file->toLocalFile())) return;
    KerfinState& state = state_;
    // The task carries its own copy of the path, because the event and its URLs are gone once this
    // handler returns.
    MainQueue::main().post(
        [&state, path = localPath(*file)] { state.loadFromFile(path, state.divisions().get()); });
}

void KerfinView::focusWindowChanged(QWindow* window) {
    // The window is recognised by its title, so changing that title elsewhere breaks the focus
    // tracking.
    const auto isKerfin = [](const QWindow* w) { return w && w->title() == "Kerfin"; };
    const QWindow* previous = focusWindow_;
    focusWindow_ = window;
    // Focus turns on when the sampler window gains it and off when that window loses it to another
    // or to none. A change between two other windows leaves the flag as it was.
    bool focused = state_.isFocused.get();
    if (isKerfin(window))
        focused = true;
    else if (isKerfin(previous))
        focused = false;
    if (focused != state_.isFocused.get()) state_.isFocused = focused;
}

} // namespace kr
