/*
 * Lays out the wave and colour curve editors and the clip colour's well, and connects them to the
 * shared state. An edit travels through a binding or chooseClipColor into the state and then to
 * persist, in that order, so the callback runs when the new value is already there. Subscriptions
 * bring changes back as repaints, whoever made them. The widgets keep no copies: the editors and
 * the well read the state through functions each time they paint.
 */
#include "Views/Shapes/ShapesView.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/ShapesState.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Controls/ViewColors.h"
#include "Views/Shapes/BezierCurveEditor.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

namespace kr {

namespace {

using ViewColors::grey;

constexpr int kEditorHeight = 160;

// No alpha is passed, so the result is opaque.
QColor fromSRGB(const SRGBColor& c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

// A 24 × 16 swatch of the clip colour that opens the colour picker, without
// opacity, and hands back what was chosen.
class ColorWell final : public QWidget {
public:
    // Both functions are called later, on paint and on choice, so whatever they capture must live
    // as long as the well.
    ColorWell(std::function<QColor()> color, std::function<void(const QColor&)> onChoose,
              QWidget* parent)
        : QWidget(parent), color_(std::move(color)), onChoose_(std::move(onChoose)) {
        setFixedSize(24, 16);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_());
        painter.setPen(grey(0.3));
        // A one pixel outline is drawn one pixel past the rectangle's right and bottom, so the
        // rectangle shrinks by one to keep the border inside.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acting on release lets the user cancel a press by moving off the swatch before letting
        // go.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // The dialog starts from the colour as it is now. It lives on the heap because open()
        // returns at once, and it deletes itself on closing.
        auto* dialog = new QColorDialog(color_(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        // colorSelected comes only when the dialog is accepted, so cancelling leaves the clip
        // colour alone. With the well as context, the connection ends when the well is destroyed.
        connect(dialog, &QColorDialog::colorSelected, this,
                [this](const QColor& chosen) { onChoose_(chosen); });
        dialog->open();
    }

private:
    std::function<QColor()> color_;
    std::function<void(const QColor&)> onChoose_;
};

} // namespace

ShapesView::ShapesView(ShapesState& shapes, std::function<void()> onPersist, QWidget* parent)
    : QWidget(parent), shapes_(shapes), onPersist_(std::move(onPersist)) {
    // The view keeps a reference to the state, which must therefore outlive it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);

    auto* title = new QLabel("Shapes", this);
    title->setFont(KorvalinFonts::brand(15));
    // Not the desktop palette's placeholder colour: the window is always dark.
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, ToolkitStyle::secondary);
    title->setPalette(palette);
    column->addWidget(title);

    // The setter runs at every step of a drag, not just at its end, so persist is called that
    // often too.
    waveEditor_ = new BezierCurveEditor({[this] { return shapes_.waveCurve.get(); },
                                         [this](const BezierTransfer& curve) {
                                             shapes_.waveCurve = curve;
                                             persist();
                                         }},
                                        QColor::fromRgbF(0.3f, 0.55f, 0.9f), this);
    colorEditor_ = new BezierCurveEditor({[this] { return shapes_.colorCurve.get(); },
                                          [this](const BezierTransfer& curve) {
                                              shapes_.colorCurve = curve;
                                              persist();
                                          }},
                                         QColor::fromRgbF(0.9f, 0.6f, 0.3f), this);
    // The right end of the ramp is a function rather than a colour, so the next paint picks up a
    // new clip colour without another call here.
    colorEditor_->setGradient(QColor::fromRgbF(0.3f, 0.55f, 0.9f),
                              [this] { return fromSRGB(shapes_.clipColor.get()); });
    for (BezierCurveEditor* editor : {waveEditor_, colorEditor_})
        editor->setFixedHeight(kEditorHeight);

    auto* wave = new QVBoxLayout;
    wave->setSpacing(4);
    wave->addWidget(inputRoutingLabel("WAVE", KorvalinFonts::brand(10), grey(0.5), this));
    wave->addWidget(waveEditor_);
    column->addLayout(wave);
    column->addSpacing(8);

    auto* colorSection = new QVBoxLayout;
    colorSection->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->addWidget(inputRoutingLabel("COLOR", KorvalinFonts::brand(10), grey(0.5), this), 0,
                   Qt::AlignVCenter);
    // The stretch pushes the clip label and its well to the right end of the row.
    row->addStretch(1);
    auto* clip = new QHBoxLayout;
    clip->setSpacing(6);
    clip->addWidget(inputRoutingLabel("clip", KorvalinFonts::brand(9), grey(0.4), this), 0,
                    Qt::AlignVCenter);
    clip->addWidget(new ColorWell([this] { return fromSRGB(shapes_.clipColor.get()); },
                                  [this](const QColor& color) { chooseClipColor(color); }, this),
                    0, Qt::AlignVCenter);
    row->addLayout(clip);
    colorSection->addLayout(row);
    colorSection->addWidget(colorEditor_);
    column->addLayout(colorSection);
    // Takes up spare height, so the editors, whose height is fixed, stay at the top of a taller
    // window.
    column->addStretch(1);

    // Each subscription is tied to this view because its callback captures the view and must not
    // outlast it.
    tieSubscription(*this,
                    shapes_.waveCurve.subscribe([this](const auto&) { waveEditor_->update(); }));
    tieSubscription(*this,
                    shapes_.colorCurve.subscribe([this](const auto&) { colorEditor_->update(); }));
    // The clip colour shows in the well and in the ramp's right end. Updating the whole view
    // repaints these children with it.
    tieSubscription(*this, shapes_.clipColor.subscribe([this](const auto&) { update(); }));
}

void ShapesView::chooseClipColor(const QColor& color) {
    if (!color.isValid()) return;
    // The channels are handed on as fractions from 0 to 1, so a red of 255 becomes 1; alpha is
    // dropped.
    const QColor rgb = color.toRgb();
    shapes_.setClipColor(rgb.redF(), rgb.greenF(), rgb.blueF());
    persist();
}

void ShapesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.06f, 0.06f, 0.08f));
}

void ShapesView::persist() {
    // The check is needed because calling an empty std::function throws.
    if (onPersist_) onPersist_();
}

} // namespace kr
