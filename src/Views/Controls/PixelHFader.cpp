/*
 * Shows a labelled slider whose drawing follows a block grid, and turns pointer positions into
 * stepped values from 0 to 1. PixelHFader lays out the label and passes values and colours to its
 * inner Bar, which paints and takes the pointer. Bar holds the owner's value_ and, during a drag
 * or reset, a localValue_ that is painted in its place. Pointer input reaches the owner through
 * onChange and onReset but leaves value_ alone, so the owner must call setValue for a new value to
 * stay on show afterwards.
 */
#include "Views/Controls/PixelHFader.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Platform/Queues/MainQueue.h"
#include "State/ViewTuningState.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace kr {

class PixelHFader::Bar final : public QWidget {
public:
    Bar(ViewTuningState& viewTuning, double value, double centerMark, const QColor& color,
        std::function<void(double)> onChange, std::function<void()> onReset, QWidget* parent)
        : QWidget(parent), viewTuning_(viewTuning), value_(value), centerMark_(centerMark),
          color_(color), onChange_(std::move(onChange)), onReset_(std::move(onReset)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        vandrelCursorContext(this, VandrelCursorContext::interactive);
    }

    // While localValue_ is set, a new value is stored here but shows only once the local one is
    // cleared.
    void setValue(double value) {
        if (value == value_) return;
        value_ = value;
        update();
    }
    double value() const { return value_; }
    void setColor(const QColor& color) {
        if (color == color_) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawQuantizedFader(painter, size());
    }

    void mousePressEvent(QMouseEvent* event) override {
        // A press alone already moves the fader to the pointer; no movement is needed.
        if (event->button() == Qt::LeftButton) dragChanged(*event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) dragChanged(*event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        isDragging_ = false;
        // A double-click's reset stays on show until its own clearing.
        if (!resetPending_) localValue_.reset();
        update();
    }
    // The second click passes through the drag first, as the first did.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        dragChanged(*event);
        // This has to follow dragChanged, which leaves the clicked position in localValue_. The
        // owner likewise hears onReset after any onChange from the same click, so the reset has
        // the last word.
        localValue_ = centerMark_;
        if (onReset_) onReset_();
        resetPending_ = true;
        update();
        // The delay keeps the centre mark on show while the owner takes in the reset; after it the
        // bar paints value_ again. The bar may be destroyed within those 50 ms, so the task holds
        // a QPointer and does nothing if it is gone.
        MainQueue::main().postAfter(std::chrono::milliseconds(50), [bar = QPointer<Bar>(this)] {
            if (!bar) return;
            bar->resetPending_ = false;
            bar->localValue_.reset();
            bar->update();
        });
    }

private:
    // At least 1, because the step count and the drawing divide by it.
    double blockX() const {
        return static_cast<double>(std::max<int64_t>(viewTuning_.kerfinBlockX.get(), 1));
    }
    double blockY() const {
        return static_cast<double>(std::max<int64_t>(viewTuning_.kerfinBlockY.get(), 1));
    }

    // Counts the whole blocks that fit: a width of 103 with blocks of 4 gives 25. A bar narrower
    // than one block still has one step, so dragChanged never divides by zero.
    int stepCount(double width) const {
        return std::max(static_cast<int>(std::floor(width / blockX())), 1);
    }

    // Ctrl stands for Command, as in key chords.
    void dragChanged(const QMouseEvent& event) {
        // Each press or move with Ctrl held calls onReset again and sends no onChange.
        if (event.modifiers() & Qt::ControlModifier) {
            localValue_ = centerMark_;
            if (onReset_) onReset_();
            update();
            return;
        }
        isDragging_ = true;
        const double w = std::max(width(), 1);
        // A drag goes on outside the widget, where the position can be negative or beyond the
        // width; the clamp holds it at the ends.
        double v = std::clamp(event.position().x() / w, 0.0, 1.0);
        const int n = stepCount(w);
        // With a width of 100 and blocks of 4 there are 25 steps, so a pointer at 33 gives 0.33 ×
        // 25 = 8.25, rounded to 8, and the value 0.32.
        v = std::clamp(std::round(v * n) / n, 0.0, 1.0);
        localValue_ = v;
        update();
        // localValue_ is set before the owner is told, so a setValue made from within onChange
        // does not disturb what the drag shows.
        if (onChange_) onChange_(v);
    }

    // Four rectangles, every edge on a block: track, centre mark, fill, knob.
    void drawQuantizedFader(QPainter& painter, QSize size) const {
        const double W = std::max(size.width(), 1);
        const double H = std::max(size.height(), 1);
        const double bx = blockX();
        const double by = blockY();
        // With a height of 20 and blocks of 4, midY is 8 rather than 10. The track is two blocks
        // high, so half of it is one block and trackY, here 4, also falls on the grid.
        const double midY = std::floor(H * 0.5 / by) * by;
        const double th = std::max(std::floor(2 * by / by) * by, by);
        const double kw = std::max(2 * bx, bx);
        const double kh = std::max(2 * by, by);
        const double v = localValue_.value_or(value_);
        // Rounds down to a block edge: a width of 100, blocks of 4 and a value of 0.5 give 48.
        const double fillX = std::floor(W * v / bx) * bx;
        const double trackY = std::max(midY - th / 2, 0.0);

        painter.fillRect(QRectF(0, trackY, W, th), QColor::fromRgbF(0.16f, 0.16f, 0.16f));
        painter.fillRect(QRectF(std::floor(W * centerMark_ / bx) * bx, 0, bx, H),
                         QColor::fromRgbF(0.35f, 0.35f, 0.35f, 0.6f));
        painter.fillRect(QRectF(0, trackY, std::max(fillX, bx), th), VX::withOpacity(color_, 0.34));
        // The knob is centred on the end of the fill but kept inside the bar. With a width of 100
        // and a knob of 8, a value of 1 puts it at 92 and a value of 0 at 0.
        const QRectF knob(std::max(std::min(fillX - kw / 2, W - kw), 0.0),
                          std::max(midY - kh / 2, 0.0), kw, kh);
        painter.fillRect(knob, isDragging_ ? color_ : QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    }

    ViewTuningState& viewTuning_;
    double value_;
    double centerMark_;
    QColor color_;
    std::function<void(double)> onChange_;
    std::function<void()> onReset_;
    // Affects only the knob's colour; which value is painted depends on localValue_.
    bool isDragging_ = false;
    std::optional<double> localValue_;
    // True from a double-click until its timer fires, so that the release in between does not
    // clear localValue_.
    bool resetPending_ = false;
};

PixelHFader::PixelHFader(const QString& label, ViewTuningState& viewTuning, double value,
                         double centerMark, const QColor& color,
                         std::function<void(double)> onChange, std::function<void()> onReset,
                         QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    label_ = new QLabel(this);
    label_->setFont(KorvalinFonts::brand(12));
    label_->setAlignment(Qt::AlignCenter);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    label_->setPalette(palette);
    bar_ = new Bar(viewTuning, value, centerMark, color, std::move(onChange), std::move(onReset),
                   this);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 1);
    // Comes after the font is set, because setLabel measures the text with it.
    setLabel(label);
    // The callbacks use bar_, so they are registered once it exists. Block sizes are read afresh
    // at each paint and drag, which makes a repaint enough.
    for (const auto* block : {&viewTuning.kerfinBlockX, &viewTuning.kerfinBlockY})
        watches_.push_back(block->subscribe([this](int64_t) { bar_->update(); }));
}

QWidget* PixelHFader::bar() const {
    return bar_;
}

void PixelHFader::setValue(double value) {
    bar_->setValue(value);
}

double PixelHFader::value() const {
    return bar_->value();
}

void PixelHFader::setColor(const QColor& color) {
    bar_->setColor(color);
}

void PixelHFader::setLabel(const QString& label) {
    label_->setText(label);
    // Wider than the set width only where the look's font needs it.
    label_->setFixedWidth(
        std::max(labelWidth(label), label_->fontMetrics().horizontalAdvance(label)));
}

// Counts UTF-16 units, so one character outside the basic plane gets 28. An empty label gets 10.
int PixelHFader::labelWidth(const QString& label) {
    return label.size() > 1 ? 28 : 10;
}

} // namespace kr
