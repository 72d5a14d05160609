/*
 * Builds the header bar once and from then on redraws it from the looper state. Most state changes
 * pass through one deferred refresh(), which computes both groups in their full and compact forms
 * as plain values and compares them with the values last shown. Equal values end the work there, a
 * change of the time alone rewrites the existing labels, and any other change builds new tag rows
 * for both sides. Output peaks skip that path and go straight to the wordmark. The two panel
 * buttons change nothing in the header: they flip stored defaults.
 */
#include "KorvalinMode/KRHeader.h"

#include "Kit/VXToolButton.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRFitRow.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRPanPips.h"
#include "KorvalinMode/KRWordmark.h"
#include "KorvalinMode/KorvalinAboutView.h"
#include "MIDI/MIDIController.h"
#include "Platform/Settings/BundleInfo.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/DecimalText.h"
#include "State/LooperState.h"
#include "State/TimeText.h"
#include "Theme/VX.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr int kInset = 12;
constexpr int kSpacing = 12;
constexpr int kGroupSpacing = 10;
constexpr int kButtonSide = 28;

// An unset key counts as false, so the first press stores true.
void flipDefault(const char* key) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(key, !defaults.get<bool>(key).value_or(false));
}

// Three slider tracks with their knobs, drawn over a tool button in its
// text colour.
class SlidersIcon final : public QWidget {
public:
    // The icon is a child of the button it refers to, so the button deletes it and the reference
    // stays good for as long as the icon can paint.
    explicit SlidersIcon(QAbstractButton& button) : QWidget(&button), button_(button) {
        // The icon covers the whole button; without this it would take the clicks meant for the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, kButtonSide, kButtonSide);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The pressed state is read at each paint, so the icon takes the button's pressed colour
        // without keeping a copy.
        const QColor ink =
            VXToolButtonStyle::colors(button_.isDown(), false, false, VX::accent).foreground;
        const double knobs[] = {11, 17, 9};
        // The tracks lie at y = 9, 14 and 19 and run from x = 7 to 21, centred in the 28-pixel
        // button. A knob starts 1.5 above its track and is 4 high, so both share the middle y +
        // 0.5; the first knob spans x = 9.5 to 12.5.
        for (int row = 0; row < 3; ++row) {
            const double y = 9 + 5 * row;
            painter.fillRect(QRectF(7, y, 14, 1), ink);
            painter.fillRect(QRectF(knobs[row] - 1.5, y - 1.5, 3, 4), ink);
        }
    }

private:
    QAbstractButton& button_;
};

// Returned without a parent: the layout it is added to gives it one. The fixed square matches the
// area SlidersIcon covers.
VXToolButton* toolButton(const QString& label, const QString& tooltip,
                         std::function<void()> action) {
    auto* button = new VXToolButton(label, false, VX::accent, false, std::move(action));
    button->setFont(VX::textFont(18, VXWeight::regular));
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setToolTip(tooltip);
    vandrelCursorContext(button, VandrelCursorContext::interactive);
    return button;
}

QWidget* row() {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGroupSpacing);
    return widget;
}

QWidget* tagRow(const std::vector<KRTag>& tags) {
    QWidget* widget = row();
    for (const KRTag& tag : tags)
        widget->layout()->addWidget(tag.makeLabel());
    return widget;
}

// Serves both forms: left(false) leaves pan and bus unset, so the compact row comes out with the
// status tags alone.
QWidget* leftRow(const KRHeader::Left& group) {
    QWidget* widget = tagRow(group.tags);
    if (group.pan) {
        auto* pips = new KRPanPips(*group.pan);
        pips->setToolTip(QStringLiteral("Input pan (\u2190 \u2192)"));
        widget->layout()->addWidget(pips);
    }
    if (group.bus) widget->layout()->addWidget(group.bus->makeLabel());
    return widget;
}

QLabel* timeLabel(const QString& time) {
    auto* label = new QLabel(time);
    label->setFont(VX::textFont(11, VXWeight::medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, VX::withOpacity(VX::text, 0.8));
    label->setPalette(palette);
    // Keeps the label at the width of its text, so a layout with room to spare does not stretch
    // it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// The label is made by the caller, which keeps a pointer to it so that refresh() can rewrite the
// time in place.
QWidget* rightRow(const std::vector<KRTag>& tags, QLabel* time) {
    QWidget* widget = tagRow(tags);
    widget->layout()->addWidget(time);
    return widget;
}

} // namespace

// The two fit rows have the same stretch and share the width that the buttons and the wordmark
// leave. The widgets made in the initialiser list have no parent until the layout takes them. They
// must exist before watch(), whose peak callback uses the wordmark.
KRHeader::KRHeader(LooperState& state, std::function<void()> onHelp,
                   std::function<void()> onNewSession, QWidget* parent)
    : QWidget(parent), state_(state), onHelp_(std::move(onHelp)),
      onNewSession_(std::move(onNewSession)), left_(new KRFitRow(Qt::AlignLeft)),
      wordmark_(new KRWordmark), right_(new KRFitRow(Qt::AlignRight)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kInset, 0, kInset, 0);
    layout->setSpacing(kSpacing);

    layout->addWidget(toolButton(QStringLiteral("\u8535"),
                                 QStringLiteral("Open the library \u00B7 L"),
                                 [] { flipDefault("showLibraryPanel"); }));
    VXToolButton* inputs = toolButton(QString(), QStringLiteral("Open or collapse inputs"),
                                      [] { flipDefault("showInputRouting"); });
    // The pointer need not be kept, since the icon makes itself a child of the button.
    new SlidersIcon(*inputs);
    layout->addWidget(inputs);
    layout->addWidget(left_, 1);
    vandrelCursorContext(wordmark_, VandrelCursorContext::interactive);
    connect(wordmark_, &QAbstractButton::clicked, this, [this] { openAbout(); });
    layout->addWidget(wordmark_);
    layout->addWidget(right_, 1);
    // Tests the member, as the parameter has already been moved from.
    if (onNewSession_)
        layout->addWidget(
            toolButton(QStringLiteral("+"),
                       QStringLiteral("Keep this session, then start a new one \u00B7 \u2318N"),
                       [this] { onNewSession_(); }));

    watch();
    refresh();
}

KRHeader::~KRHeader() = default;

// A value that left() or right() reads has to be watched here, or its change shows only when
// something else triggers a refresh. The subscriptions are held in a member, which is destroyed
// before the QWidget base deletes the child widgets the callbacks use.
void KRHeader::watch() {
    const auto on = [this](const auto& observable) {
        subscriptions_.push_back(observable.subscribe([this](const auto&) { scheduleRefresh(); }));
    };
    on(state_.isRecording);
    on(state_.isPlaying);
    on(state_.tapeDir);
    on(state_.tapeSpeed);
    on(state_.loopActive);
    on(state_.overwriteMode);
    on(state_.refOn);
    on(state_.inputPan);
    on(state_.busInputEnabled);
    on(state_.busSlotNames);
    on(state_.busPeak);
    on(state_.midiLearnActive);
    on(state_.midiLearnTarget);
    on(state_.trackCount);
    on(state_.activeTrack);
    on(state_.syncedTrackSide);
    on(state_.loopIn);
    on(state_.loopOut);
    on(state_.loopDivisions);
    on(state_.sampleRate);
    on(state_.headPos);
    on(state_.tapeLength);
    // Either channel's change reads both again, so the wordmark gets the louder of the two and not
    // just the one that moved.
    const auto peak = [this](float) {
        wordmark_->setPeak(std::max(state_.peakOutL.get(), state_.peakOutR.get()));
    };
    subscriptions_.push_back(state_.peakOutL.subscribe(peak));
    subscriptions_.push_back(state_.peakOutR.subscribe(peak));
}

// Folds many changes in one turn of the event loop into a single refresh: the first sets the flag
// and the rest return. The timer is tied to this object, so it does not fire once the header is
// gone.
void KRHeader::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh(), so a change made during it schedules another one.
        refreshPending_ = false;
        refresh();
    });
}

void KRHeader::refresh() {
    wordmark_->setPeak(std::max(state_.peakOutL.get(), state_.peakOutR.get()));
    // The order must match Shown, as onlyTheTimeMoved() picks the parts by index.
    auto now = std::make_tuple(left(true), left(false), right(true), right(false));
    // Before the first build shown_ is empty and equals nothing, so the first call gets past this.
    if (shown_ == now) return;
    // These refer into now, so they must not be used after it is moved into shown_ below.
    const auto& [fullLeft, compactLeft, fullRight, compactRight] = now;
    if (shown_ && onlyTheTimeMoved(*shown_, now)) {
        // The time changes ten times a second while playing: new text, same rows.
        for (QLabel* label : timeLabels_)
            label->setText(fullRight.time);
        // The new text may differ in width, so the choice among the alternatives is made again.
        right_->refit();
    } else {
        // Alternatives go from longest to shortest, which gives the indices leftAlternative() and
        // rightAlternative() report. A change on one side rebuilds both.
        left_->setAlternatives({leftRow(fullLeft), leftRow(compactLeft)});
        // One label for each alternative, because a widget can sit in only one row. The third
        // stands alone as the shortest form. All three pointers are replaced here together, so the
        // time-only path writes to the labels of the current rows.
        timeLabels_ = {timeLabel(fullRight.time), timeLabel(fullRight.time),
                       timeLabel(fullRight.time)};
        right_->setAlternatives({rightRow(fullRight.tags, timeLabels_[0]),
                                 rightRow(compactRight.tags, timeLabels_[1]), timeLabels_[2]});
    }
    shown_ = std::move(now);
}

// Called once the two are known to differ, so equal left groups and equal right tags leave the
// time as the only difference.
bool KRHeader::onlyTheTimeMoved(const Shown& before, const Shown& now) {
    return std::get<0>(before) == std::get<0>(now) && std::get<1>(before) == std::get<1>(now) &&
           std::get<2>(before).tags == std::get<2>(now).tags &&
           std::get<3>(before).tags == std::get<3>(now).tags;
}

int KRHeader::leftAlternative() const {
    return left_->shownIndex();
}

int KRHeader::rightAlternative() const {
    return right_->shownIndex();
}

KRHeader::Left KRHeader::left(bool full) const {
    const LooperState& s = state_;
    const bool reverse = s.tapeDir == TapeDirection::reverse;
    Left group;
    auto& tags = group.tags;
    // Recording wins over playing, so just one of the three transport tags appears. Reverse
    // playback shows both the turned arrow and REV; while recording or stopped, REV alone tells
    // the direction.
    if (s.isRecording)
        tags.push_back({QStringLiteral("\u25CF REC"), VX::rec});
    else if (s.isPlaying)
        tags.push_back({reverse ? QStringLiteral("\u25C0 PLAY") : QStringLiteral("\u25B6 PLAY"),
                        VX::accentHi});
    else
        tags.push_back({QStringLiteral("\u25A0 STOP"), VX::muted});
    if (reverse) tags.push_back({QStringLiteral("REV"), VX::accentHi});
    if (s.tapeSpeed == TapeSpeed::half)
        tags.push_back({QStringLiteral("\u00BD\u00D7"), VX::accentHi});
    if (s.tapeSpeed == TapeSpeed::doubled)
        tags.push_back({QStringLiteral("2\u00D7"), VX::accentHi});
    if (s.loopActive) tags.push_back({QStringLiteral("LOOP"), srgb(KRPalette::loopWash)});
    if (s.overwriteMode) tags.push_back({QStringLiteral("OVR"), VX::drop});
    if (s.refOn) tags.push_back({QStringLiteral("REF"), srgb(KRPalette::refLine)});
    // The compact form ends here, with pan and bus left empty.
    if (!full) return group;

    group.pan = s.inputPan;
    const auto& names = s.busSlotNames.get();
    if (s.busInputEnabled && !names.empty()) {
        QStringList upper;
        for (const std::string& name : names)
            upper << QString::fromStdString(name).toUpper();
        const QColor live = QColor::fromRgbF(0.4f, 0.85f, 0.7f);
        // Names "a" and "b" give "BUS A · B". The peak enters only as a choice of colour at 0.01,
        // so a level moving on one side of that limit leaves the group equal and rebuilds nothing.
        group.bus = KRTag{QStringLiteral("BUS ") + upper.join(QStringLiteral(" \u00B7 ")),
                          s.busPeak > 0.01f ? live : VX::muted};
    }
    return group;
}

// Both forms carry the same time; the compact one drops only the tempo tag.
KRHeader::Right KRHeader::right(bool full) const {
    const LooperState& s = state_;
    Right group{.tags = {}, .time = timeString(s)};
    auto& tags = group.tags;
    if (s.midiLearnActive) {
        QString text = QStringLiteral("MIDI LEARN");
        // Without a target, or with one that has no name, the tag stays plain "MIDI LEARN".
        if (const auto& target = s.midiLearnTarget.get())
            if (const auto name = MIDIController::targetName(*target))
                text +=
                    QStringLiteral(" \u00B7 ") +
                    QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())).toUpper();
        tags.push_back({text, VX::kerfinGold});
    }
    if (s.trackCount >= 2) {
        const int64_t active = s.activeTrack;
        const auto& sides = s.syncedTrackSide.get();
        // An index outside the list of sides counts as side A, so the list may be shorter than the
        // track count.
        const bool sideB = active >= 0 && active < static_cast<int64_t>(sides.size()) &&
                           sides[static_cast<size_t>(active)] != 0;
        // C++ keeps the sign in a remainder, so 4 is added and the remainder taken again to land
        // in 0 to 3: track 5 gives 1, and −1 gives 3 instead of a negative index.
        const auto colour = KRPalette::tracks[static_cast<size_t>(((active % 4) + 4) % 4)];
        // Tracks count from 0 in the state and from 1 on screen: active 2 on side B of 4 tracks
        // reads "3B / 4".
        tags.push_back({QString::number(active + 1) + (sideB ? u'B' : u'A') +
                            QStringLiteral(" / ") + QString::number(s.trackCount.get()),
                        srgb(colour)});
    }
    if (full && s.loopActive) {
        const auto tempo = s.bpmInfo();
        // A tempo of zero or less means no tag at all.
        if (tempo.bpm > 0) {
            tags.push_back({QString::fromStdString(cFormat("%.1f BPM \u00B7 %lldB %lldQ", tempo.bpm,
                                                           static_cast<long long>(tempo.bars),
                                                           static_cast<long long>(tempo.beats))),
                            VX::muted});
        }
    }
    return group;
}

QString KRHeader::timeString(const LooperState& state) {
    // At least 1, so a sample rate of zero does not divide by zero.
    const double sr = std::max(state.sampleRate.get(), 1.0);
    const double t = static_cast<double>(state.headPos.get()) / sr;
    const double length = static_cast<double>(state.tapeLength.get()) / sr;
    // The length is cut to whole seconds, not rounded: 5,880,000 samples at 48,000 Hz are 122.5
    // seconds and read "2:02".
    return QStringLiteral("%1 / %2:%3")
        .arg(QString::fromStdString(minutesAndTenths(t)))
        .arg(static_cast<int>(length) / 60)
        .arg(static_cast<int>(std::fmod(length, 60)), 2, 10, QChar(u'0'));
}

// One sheet at a time. Closing it deletes it, which empties the QPointer, so showAbout() turns
// false and the next click builds a new sheet.
void KRHeader::openAbout() {
    if (about_) return;
    about_ = new KorvalinAboutView(mainBundleInfo(), this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->open();
}

} // namespace kr
