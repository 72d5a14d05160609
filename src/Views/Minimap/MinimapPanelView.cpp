/*
 * Paints three strips, for the looper's tape, the sampler's buffer and a fixed routing diagram,
 * and repaints them from a timer that runs while the widget is shown. Nothing is pushed to it: a
 * tick marks the canvases dirty, and each canvas later calls the function it was given, which
 * reads the state afresh. That function runs inside paintStrip, between the background and the
 * outline. The state objects are held by reference and must outlive the widget.
 */
#include "Views/Minimap/MinimapPanelView.h"

#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"
#include "State/LooperState.h"
#include "State/UIPrefKey.h"
#include "State/ViewTuningState.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/ViewColors.h"
#include "Views/Help/ProductHelpLink.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kr {

namespace {

using ViewColors::grey;
using ViewColors::rgb;

constexpr std::chrono::nanoseconds kTickInterval{33'333'333};

// Its font follows the look at every tick.
QLabel* label(const QString& text, const QColor& color, QWidget* parent) {
    return inputRoutingLabel(text, QFont(), color, parent);
}

// The bars and baseline shared by both waveform canvases. `peak(i)` gives the
// larger magnitude of frame i's two samples.
template <class Peak>
void paintBars(QPainter& p, QSizeF size, MinimapPanelView::Blocks blocks, int64_t frames,
               const QColor& bar, Peak&& peak) {
    const double W = std::max(size.width(), 1.0), H = std::max(size.height(), 1.0);
    const double bx = double(std::max<int64_t>(blocks.x, 1));
    const double by = double(std::max<int64_t>(blocks.y, 1));
    // A canvas 400 wide with blocks of 4 gets 100 columns, and 48000 frames then put 480 in each.
    // With fewer frames than columns a column holds one frame, and the columns past the last frame
    // stay empty.
    const int64_t columns = std::max<int64_t>(int64_t(std::ceil(W / bx)), 1);
    const int64_t perColumn = std::max<int64_t>(frames / columns, 1);
    const double m = std::floor(H * 0.5);
    p.fillRect(QRectF(0, blocks.halfWaveform ? std::max(H - 1, 0.0) : m, W, 1), grey(0.25));
    const double A = std::max(H * 0.45, by);
    for (int64_t c = 0; c < columns; ++c) {
        const int64_t s = c * perColumn, e = std::min(s + perColumn, frames);
        if (s >= e) continue;
        // Reads about four frames of a column, at most seven, so the cost does not grow with the
        // length of the audio: with 480 frames the step is 120. A peak between the frames read
        // does not show.
        const int64_t k = std::max<int64_t>((e - s) / 4, 1);
        double pk = 0;
        for (int64_t i = s; i < e; i += k)
            pk = std::max(pk, double(peak(i)));
        const double a = pk >= 1 ? A : A * pk;
        // Heights drop to whole blocks but stay at least one block high, so silence still shows a
        // row of bars. At height 46 and block 4 the limit A is 20.7: a peak of 0.5 gives 10.35 and
        // so 8, a full one gives 20, and zero gives 4.
        const double b = std::max(std::floor(a / by) * by, by);
        // The last column is cut at the right edge: at width 402 and block 4 it starts at 400 and
        // is 2 wide.
        const double x = bx * double(c), w = std::min(bx, W - x);
        // The half form stands the bar on the baseline at the bottom edge. The full form mirrors
        // it around the middle, and its lower part starts below the baseline, which is 1 high.
        if (blocks.halfWaveform) {
            const double y = std::max(H - 1 - b, 0.0);
            p.fillRect(QRectF(x, y, w, std::min(b, H - y)), bar);
        } else {
            p.fillRect(QRectF(x, std::max(m - b, 0.0), w, b), bar);
            p.fillRect(QRectF(x, std::min(m + 1, H), w, std::min(b, H - m - 1)), bar);
        }
    }
}

void paintHead(QPainter& p, QSizeF size, MinimapPanelView::Blocks blocks, int64_t head,
               int64_t frames) {
    const double W = std::max(size.width(), 1.0), H = std::max(size.height(), 1.0);
    const double x = W * double(head) / double(frames);
    p.fillRect(QRectF(x, 0, double(std::max<int64_t>(blocks.x, 1)), H), grey(1, 0.9));
}

void paintHighlight(QPainter& p, QSizeF size, double x1, double width, const QColor& color) {
    p.fillRect(QRectF(x1, 0, width, std::max(size.height(), 1.0)), color);
}

struct Node {
    const char* label;
    double x, y;
    QColor color;
};

struct Wire {
    QPointF from, to;
    QColor color;
};

QFont routingFont(UIMode look) {
    if (look == UIMode::korvalin) return VX::textFont(11, VXWeight::regular);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(QFont::Normal);
    VX::setFontSize(font, 9);
    return font;
}

// A canvas that paints itself inside its strip on every repaint.
class StripCanvas final : public QWidget {
public:
    StripCanvas(std::function<void(QPainter&, QSizeF)> content, QWidget* parent)
        : QWidget(parent), content_(std::move(content)) {
        setFixedHeight(int(MinimapPanelView::kStripHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF area = size();
        MinimapPanelView::paintStrip(painter, area, UIPrefKey::currentMode(),
                                     [&](QPainter& p) { content_(p, area); });
    }

private:
    std::function<void(QPainter&, QSizeF)> content_;
};

} // namespace

MinimapPanelView::MinimapPanelView(LooperState& looperState, KerfinState& kerfinState,
                                   ViewTuningState& viewTuning, QWidget* parent)
    : QWidget(parent), looperState_(looperState), kerfinState_(kerfinState),
      viewTuning_(viewTuning) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header_ = label("Minimap", grey(0.86), this);
    header->addWidget(header_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(new ProductHelpLink(11, this), 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Kept in the same order as `names`, since one index picks the content, title and canvas of a
    // strip. The lambdas read the state at paint time, so a change shows at the next repaint.
    const std::function<void(QPainter&, QSizeF)> contents[] = {
        [this](QPainter& p, QSizeF size) { paintLooper(p, size, looperInputs(), blocks()); },
        [this](QPainter& p, QSizeF size) { paintSampler(p, size, kerfinState_, blocks()); },
        [](QPainter& p, QSizeF size) { paintRouting(p, size, UIPrefKey::currentMode()); },
    };
    const char* names[] = {"Korvalin", "Kerfin", "Routing"};
    for (int i = 0; i < 3; ++i) {
        auto* strip = new QVBoxLayout;
        strip->setSpacing(4);
        titles_[i] = label(names[i], grey(0.66), this);
        canvases_[i] = new StripCanvas(contents[i], this);
        canvases_[i]->setObjectName(names[i]);
        strip->addWidget(titles_[i]);
        strip->addWidget(canvases_[i]);
        column->addLayout(strip);
    }
    column->addStretch(1);
    applyLook();

    timer_.setTimerType(Qt::PreciseTimer);
    // The cast cuts 33.33 ms down to 33 ms. The timer is just set up here; showEvent starts it.
    timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kTickInterval));
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

MinimapPanelView::LooperInputs MinimapPanelView::looperInputs() const {
    return {looperState_.tape(), looperState_.tapeLength, looperState_.loopIn, looperState_.loopOut,
            looperState_.headPos};
}

MinimapPanelView::Blocks MinimapPanelView::blocks() const {
    return {viewTuning_.kerfinBlockX, viewTuning_.kerfinBlockY, viewTuning_.halfWaveform};
}

void MinimapPanelView::paintLooper(QPainter& p, QSizeF size, const LooperInputs& in,
                                   Blocks blocks) {
    if (!in.tape || in.tapeLength < 1) return;
    const TapeBuffer& tape = *in.tape;
    // The tape may hold fewer frames than the stated length; the missing ones are drawn as
    // silence. Samples are interleaved in pairs, so frame i sits at 2i and 2i + 1.
    const int64_t n = in.tapeLength, held = tape.length();
    paintBars(p, size, blocks, n, rgb(0.3, 0.55, 0.9, 0.85), [&](int64_t i) {
        if (i >= held) return 0.0f;
        return std::max(std::abs(tape.sample(2 * i)), std::abs(tape.sample(2 * i + 1)));
    });
    const double W = std::max(size.width(), 1.0);
    // Equal or reversed loop points draw no highlight. With 48000 frames on a width of 400, a loop
    // from 12000 to 24000 covers 100 to 200; a very short loop is widened to 1 so that it can be
    // seen.
    if (in.loopIn < in.loopOut) {
        const double x1 = W * double(in.loopIn) / double(n);
        paintHighlight(p, size, x1, std::max(W * double(in.loopOut) / double(n) - x1, 1.0),
                       rgb(0.3, 0.7, 0.9, 0.12));
    }
    paintHead(p, size, blocks, std::clamp<int64_t>(in.headPos, 0, n - 1), n);
}

void MinimapPanelView::paintSampler(QPainter& p, QSizeF size, const KerfinState& state,
                                    Blocks blocks) {
    const int64_t n = state.length();
    // Held for the whole paint: a load may replace the state's buffer meanwhile.
    const std::shared_ptr<KerfinBuffer> buffer = state.buffer();
    if (n < 1 || !buffer) return;
    // The length was read separately from the buffer, so it may not fit the buffer now held.
    // Frames past the capacity count as silence instead of being read.
    const int64_t capacity = buffer->capacity();
    paintBars(p, size, blocks, n, rgb(1.0, 0.64, 0.03, 0.9), [&](int64_t i) {
        if (i < 0 || i >= capacity) return 0.0f;
        return std::max(std::abs(buffer->sample(i, 0)), std::abs(buffer->sample(i, 1)));
    });
    const int64_t divisions = state.divisions().get();
    // The upper limit is applied first and zero last, so that zero divisions still give index 0.
    // With 8 divisions, index 9 becomes 7.
    const int64_t index =
        std::max<int64_t>(std::min(state.selectedSectionIndex(), divisions - 1), 0);
    const int64_t start = state.sectionStart(index);
    const int64_t end = std::max(state.sectionEnd(index), start + 1);
    const double W = std::max(size.width(), 1.0);
    const double x1 = W * double(start) / double(n);
    paintHighlight(p, size, x1, W * double(end) / double(n) - x1, rgb(0.95, 0.72, 0.1, 0.16));
    const int64_t head = state.playbackHead.get();
    // Unlike the looper's head, a position outside the frames is not clamped but leaves the head
    // undrawn.
    if (head >= 0 && head < n) paintHead(p, size, blocks, head, n);
}

void MinimapPanelView::paintRouting(QPainter& p, QSizeF size, UIMode look) {
    const double W = std::max(size.width(), 1.0), H = std::max(size.height(), 1.0);
    const Node nodes[] = {
        {"IN", 0.12 * W, 0.28 * H, rgb(0.4, 0.65, 1.0)},
        {"HCYX", 0.4 * W, 0.28 * H, rgb(0.3, 0.55, 0.9)},
        {"CHOP", 0.62 * W, 0.72 * H, rgb(1.0, 0.64, 0.03)},
        {"OUT", 0.87 * W, 0.28 * H, rgb(0.65, 0.95, 0.55)},
    };
    p.save();
    p.setFont(routingFont(look));
    for (const Node& node : nodes) {
        // The node's position is the centre of its box; half the width, 22, returns in the wire
        // ends below.
        const QRectF box(node.x - 22, node.y - 9, 44, 18);
        p.fillRect(box, VX::withOpacity(node.color, 0.24));
        p.setPen(QPen(VX::withOpacity(node.color, 0.7), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        p.setPen(grey(0.84));
        p.drawText(box, Qt::AlignCenter, QString::fromLatin1(node.label));
    }
    // These repeat the fractions in the node table and must change with them, or the wires miss
    // their boxes.
    const double inX = 0.12 * W, loopX = 0.4 * W, chopX = 0.62 * W, outX = 0.87 * W;
    const double top = 0.28 * H, bottom = 0.72 * H;
    // The last two wires run between HCYX and CHOP in opposite directions, with their ends offset
    // so that they do not coincide.
    const Wire wires[] = {
        {{inX + 22, top}, {loopX - 22, top}, rgb(0.45, 0.75, 1.0)},
        {{loopX + 22, top}, {outX - 22, top}, rgb(0.45, 0.85, 0.55)},
        {{loopX + 18, top + 4}, {chopX - 18, bottom - 4}, rgb(1.0, 0.68, 0.22)},
        {{chopX - 8, bottom - 4}, {loopX + 8, top + 8}, rgb(0.95, 0.62, 0.18)},
    };
    for (const Wire& wire : wires) {
        p.setPen(QPen(VX::withOpacity(wire.color, 0.6), 1));
        p.drawLine(wire.from, wire.to);
    }
    p.restore();
}

void MinimapPanelView::paintStrip(QPainter& p, QSizeF size, UIMode look,
                                  const std::function<void(QPainter&)>& content) {
    p.fillRect(QRectF(QPointF(0, 0), size), rgb(0.08, 0.09, 0.12));
    content(p);
    // The outline comes last so that the content cannot cover it, and only the legacy look has
    // one.
    if (look != UIMode::legacy) return;
    p.save();
    p.setPen(QPen(grey(0.2), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // Inset by half a pixel, the line one pixel wide fills the outermost row and column instead of
    // straddling the edge.
    p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
    p.restore();
}

void MinimapPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(0.05, 0.055, 0.08));
}

void MinimapPanelView::showEvent(QShowEvent*) {
    // Refreshes at once, so that the fonts and the token are current without waiting for the first
    // timeout.
    tick();
    timer_.start();
}

void MinimapPanelView::hideEvent(QHideEvent*) {
    timer_.stop();
}

void MinimapPanelView::tick() {
    static const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    refreshToken_ = double(referenceDate.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    applyLook();
    for (QWidget* canvas : canvases_)
        canvas->update();
}

// The titles' font follows the look chosen now.
void MinimapPanelView::applyLook() {
    header_->setFont(KorvalinFonts::brand(14));
    for (QLabel* title : titles_)
        title->setFont(KorvalinFonts::brand(11));
}

} // namespace kr
