/*
 * Paints the legacy look's one-line status strip from the looper state and asks for a repaint only
 * when the picture would change. A change in an observed field, save the help flag, leads to
 * refresh(), which builds a snapshot through shown() and compares it with painted_, the one the
 * last paint stored. paintEvent() takes a new snapshot and draws from that. content() turns state
 * into coloured text items without placing them; the paint then lays the leading items from the
 * left edge and the trailing ones leftwards from the help button.
 */
#include "Views/Legacy/HeaderView.h"

#include "MIDI/MIDIController.h"
#include "Platform/Qt/TiedSubscription.h"
#include "Platform/Settings/BundleInfo.h"
#include "Platform/Text/DecimalText.h"
#include "State/LooperState.h"
#include "State/TimeText.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VXPixel.h"
#include "Views/Controls/ViewColors.h"
#include "Views/Help/HelpButton.h"
#include "Views/Legacy/PanIndicator.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

using ViewColors::rgb;

constexpr double kPadX = 4;
constexpr double kBusSpacing = 4;
constexpr double kDot = 6;

QColor white(double g) {
    return rgb(g, g, g);
}

QFont fontOf(const HeaderView::Item& item) {
    return item.brandSize ? KorvalinFonts::brand(*item.brandSize) : QFont();
}

// Measures with the font drawItem() uses, so that an item placed by its right edge ends exactly
// there.
double widthOf(const HeaderView::Item& item) {
    return QFontMetricsF(fontOf(item)).horizontalAdvance(item.text);
}

// Draws the item with its left edge at x, centred on the strip; returns its width.
double drawItem(QPainter& p, const HeaderView::Item& item, double x, double centreY) {
    const QFont font = fontOf(item);
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(item.color);
    // Text is drawn from its baseline: with centreY 9, ascent 10 and descent 4 that is 12, so the
    // glyph box runs from 2 to 16, evenly around 9.
    const double baseline = centreY + (metrics.ascent() - metrics.descent()) / 2;
    p.drawText(QPointF(x, baseline), item.text);
    return metrics.horizontalAdvance(item.text);
}

} // namespace

HeaderView::HeaderView(LooperState& state, QWidget* parent)
    : QWidget(parent), state_(state),
      help_(new HelpButton(
          state.showHelp, [&state] { state.showHelp = !state.showHelp; }, this)) {
    const auto on = [this](const auto& observable) {
        tieSubscription(*this, observable.subscribe([this](const auto&) { refresh(); }));
    };
    // Whatever content() or the background reads needs an entry here; without one, its change
    // would stay unseen until something else caused a repaint.
    on(state_.isRecording);
    on(state_.isPlaying);
    on(state_.headPos);
    on(state_.tapeLength);
    on(state_.sampleRate);
    on(state_.tapeDir);
    on(state_.tapeSpeed);
    on(state_.loopActive);
    on(state_.loopIn);
    on(state_.loopOut);
    on(state_.loopDivisions);
    on(state_.refOn);
    on(state_.overwriteMode);
    on(state_.trackCount);
    on(state_.activeTrack);
    on(state_.syncedTrackSide);
    on(state_.midiLearnActive);
    on(state_.midiLearnTarget);
    on(state_.inputPan);
    on(state_.busInputEnabled);
    on(state_.busSlotNames);
    on(state_.busPeak);
    on(state_.peakOutL);
    on(state_.peakOutR);
    tieSubscription(*this,
                    state_.showHelp.subscribe([this](bool shown) { help_->setShown(shown); }));
}

QString HeaderView::timeString(int64_t headPos, int64_t tapeLength, double sampleRate) {
    // Written as a negation so that a NaN rate also ends here, as zero and negative ones do,
    // before the divisions.
    if (!(sampleRate > 0)) return QStringLiteral("0:00.0 / 0:00");
    // The total is cut to whole seconds: 2,700,000 frames at 44,100 Hz are 61.2 s, shown as
    // "1:01".
    const int64_t total = int64_t(double(tapeLength) / sampleRate);
    return QString::fromStdString(minutesAndTenths(double(headPos) / sampleRate)) +
           QString::asprintf(" / %lld:%02lld", static_cast<long long>(total / 60),
                             static_cast<long long>(total % 60));
}

QColor HeaderView::headerReactiveColor(float peakOutL, float peakOutR) {
    // The louder channel decides. Silence gives the darkest colour at alpha 0.6; a peak of 1 or
    // more gives the warmest, fully opaque.
    const double level = std::clamp(double(std::max(peakOutL, peakOutR)), 0.0, 1.0);
    return QColor::fromRgbF(float(0.12 + 0.15 * level), float(0.10 + 0.08 * level),
                            float(0.08 + 0.02 * level), float(0.6 + 0.4 * level));
}

HeaderView::Content HeaderView::content(const LooperState& s) {
    return content(s, mainBundleInfo());
}

HeaderView::Content HeaderView::content(const LooperState& s, const nlohmann::json& bundleInfo) {
    Content c;
    auto& items = c.leading;
    // The order of the pushes is the order on the strip, left to right.
    items.push_back({"Korvalin", white(0.65), 12});
    if (s.isRecording)
        items.push_back({"REC", rgb(1.0, 0.15, 0.15)});
    else if (s.isPlaying)
        items.push_back({"PLAY", rgb(0.2, 0.85, 0.3)});
    else
        items.push_back({"STOP", white(0.45)});
    items.push_back({timeString(s.headPos, s.tapeLength, s.sampleRate), white(0.5)});
    if (s.tapeDir == TapeDirection::reverse)
        items.push_back({"REV", rgb(0.9, 0.5, 0.2)});
    else
        items.push_back({"FWD", white(0.4)});
    if (s.tapeSpeed == TapeSpeed::doubled)
        items.push_back({"2x", rgb(0.9, 0.7, 0.3)});
    else if (s.tapeSpeed == TapeSpeed::half)
        items.push_back({"0.5x", rgb(0.4, 0.7, 0.9)});
    else
        items.push_back({"1x", white(0.4)});
    // Tempo and length show only while the loop is active and its tempo is above zero.
    if (const auto bpm = s.bpmInfo(); s.loopActive && bpm.bpm > 0) {
        items.push_back({QString::fromStdString(cFormat("%.1f", bpm.bpm)), rgb(0.5, 0.8, 0.6)});
        items.push_back({QStringLiteral("%1b %2q").arg(bpm.bars).arg(bpm.beats), white(0.5)});
    }
    if (s.refOn) items.push_back({"REF", rgb(0.6, 0.75, 1.0)});
    if (s.overwriteMode) items.push_back({"OVR", rgb(1.0, 0.5, 0.2)});
    if (s.trackCount >= 2) {
        const auto& sides = s.syncedTrackSide.get();
        const int64_t active = s.activeTrack;
        // The side list may be shorter than the track count; an index outside it counts as side A.
        // With active 1, sides {0, 1} and four tracks the item reads "T2B/4".
        const bool sideB =
            active >= 0 && active < int64_t(sides.size()) && sides[size_t(active)] != 0;
        items.push_back({QStringLiteral("T%1%2/%3")
                             .arg(active + 1)
                             .arg(sideB ? QLatin1Char('B') : QLatin1Char('A'))
                             .arg(s.trackCount.get()),
                         sideB ? rgb(0.7, 0.4, 0.9) : rgb(0.3, 0.55, 0.9)});
    }
    if (s.midiLearnActive) {
        const auto& target = s.midiLearnTarget.get();
        // Without a target, or with one that has no name, the general "MIDI LEARN" stands in.
        const auto name = target ? MIDIController::targetName(*target) : std::nullopt;
        items.push_back({name ? QStringLiteral("MIDI: ") +
                                    QString::fromUtf8(name->data(), qsizetype(name->size()))
                              : QStringLiteral("MIDI LEARN"),
                         rgb(1.0, 0.6, 0.1), std::nullopt});
    }
    c.pan = s.inputPan;
    // busDot stays empty unless the input is on and at least one slot has a name; paintEvent()
    // takes that as the sign to draw no bus group.
    if (s.busInputEnabled && !s.busSlotNames.get().empty()) {
        const double peak = s.busPeak;
        // Capped so that an over-full peak can't push the colour out of range. A peak of 0.5 gives
        // (0.3, 0.85, 0.3).
        const double p = std::min(peak, 1.0);
        c.busDot = peak <= 0.01 ? white(0.25) : rgb(0.2 + 0.2 * p, 0.7 + 0.3 * p, 0.3);
        for (const std::string& name : s.busSlotNames.get())
            c.busNames.push_back({QString::fromStdString(name), rgb(0.4, 0.85, 0.7)});
    }
    // 0.45 rather than 0.35: the least that reads at 3 : 1 on the darkest strip.
    c.buildStamp = {QString::fromStdString(bundleBuild(bundleInfo)), white(0.45), 9};
    return c;
}

QSize HeaderView::sizeHint() const {
    return {600, 18};
}

void HeaderView::resizeEvent(QResizeEvent*) {
    // No taller than the strip, whatever the look's font asks for.
    const QSize size = help_->sizeHint().boundedTo({help_->sizeHint().width(), height()});
    help_->setGeometry(int(width() - kPadX) - size.width(), (height() - size.height()) / 2,
                       size.width(), size.height());
}

bool HeaderView::Shown::operator==(const Shown& other) const {
    return content == other.content && VX::pixel(background) == VX::pixel(other.background);
}

HeaderView::Shown HeaderView::shown() const {
    return {content(state_), headerReactiveColor(state_.peakOutL, state_.peakOutR)};
}

void HeaderView::refresh() {
    // Before the first paint there is nothing to compare with, so any notification asks for one.
    if (!painted_ || !(shown() == *painted_)) update();
}

void HeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = UIPrefKey::currentMode() == UIMode::legacy ? 3 : 0;
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()), radius, radius);
    // Stored before drawing and then drawn from, so refresh() compares against exactly what is on
    // screen.
    painted_ = shown();
    p.fillPath(strip, painted_->background);

    const Content& c = painted_->content;
    const double centreY = height() / 2.0;
    double x = kPadX;
    // Ends one item spacing past the last text, which is where the pan pips start.
    for (const Item& item : c.leading)
        x += drawItem(p, item, x, centreY) + kItemSpacing;
    PanIndicator::draw(p, x, centreY, c.pan);

    // The trailing items, right to left from the help button.
    double right = help_->x() - kItemSpacing;
    right -= widthOf(c.buildStamp);
    drawItem(p, c.buildStamp, right, centreY);
    if (!c.busDot) return;
    // The group is laid out from its left edge, so its full width is summed first: names 20 and 30
    // wide make 6 + 24 + 34 = 64.
    double busWidth = kDot;
    for (const Item& name : c.busNames)
        busWidth += kBusSpacing + widthOf(name);
    double bx = right - kItemSpacing - busWidth;
    p.setPen(Qt::NoPen);
    p.setBrush(*c.busDot);
    p.drawEllipse(QRectF(bx, centreY - kDot / 2, kDot, kDot));
    bx += kDot;
    // Steps by the same gap and width as the sum above, so the last name ends one item spacing
    // before the build stamp.
    for (const Item& name : c.busNames)
        bx += kBusSpacing + drawItem(p, name, bx + kBusSpacing, centreY);
}

} // namespace kr
