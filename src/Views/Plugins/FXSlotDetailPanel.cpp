/*
 * Lays out the header and three parameter rows for one effect slot, each row a name, a fader and a
 * percentage. A moved fader reports through its row's callback, and the panel does not store that
 * value itself. Values come back in through setValues, which replaces the slot copy and updates
 * faders and percentages together. Header text, row names and fader colours are set once, during
 * construction, so setValues suits new values of the same effect and stage.
 */
#include "Views/Plugins/FXSlotDetailPanel.h"

#include "Platform/Text/DecimalText.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/FXSlotCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {

// The order is the row order: index 0, 1 and 2 here feed the same index of faders_ and percents_.
std::array<float, 3> values(const FXSlot& slot) {
    const FXSlotParams params = slot.effectiveParams();
    return {params.param1, params.param2, params.mix};
}

} // namespace

QColor FXSlotDetailPanel::panelColor(const FXSlot& slot) {
    return FXSlotCard::effectColor(slot);
}

QString FXSlotDetailPanel::percentage(float value) {
    // Rounds to a whole number and does not clamp: 0.254 gives "25%", and values outside 0 to 1
    // keep their true figure.
    return QString::fromStdString(cFormat("%.0f%%", static_cast<double>(value) * 100));
}

FXSlotDetailPanel::FXSlotDetailPanel(const FXSlot& slot, int64_t slotIndex,
                                     ViewTuningState& viewTuning, Change onParam1, Change onParam2,
                                     Change onMix, QWidget* parent)
    : QWidget(parent), slot_(slot), slotIndex_(slotIndex), viewTuning_(viewTuning) {
    const QColor color = panelColor(slot);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(6);
    auto* headerRow = new QHBoxLayout;
    header_ = coloredLabel(QString::fromUtf8(displayName(slot.effect)) + " " +
                               FXSlotCard::stageName(slot.stage),
                           KorvalinFonts::brand(12), color, this);
    headerRow->addWidget(header_);
    headerRow->addStretch();
    headerRow->addWidget(coloredLabel(QString::fromUtf8(description(slot.effect)),
                                      KorvalinFonts::secondary(10), grey(0.6f), this));
    stack->addLayout(headerRow);

    const QString first = QString::fromUtf8(param1Label(slot.effect));
    const QString next = QString::fromUtf8(param2Label(slot.effect));
    // 55 pt, or what the longest name needs in the look's font.
    const QFontMetrics names(KorvalinFonts::brand(10));
    for (const QString& name : {first, next, QStringLiteral("Mix")})
        nameWidth_ = std::max(nameWidth_, names.horizontalAdvance(name) + 1);
    QColor second = color;
    second.setAlphaF(0.8f);
    // nameWidth_ must be final by now, because each row fixes its name label to it.
    addParamRow(0, first, color, std::move(onParam1));
    addParamRow(1, next, second, std::move(onParam2));
    addParamRow(2, "Mix", grey(0.65f), std::move(onMix));
    stack->addStretch();
    // Runs last, as it dereferences the fader and label of all three rows.
    setValues(slot);
}

void FXSlotDetailPanel::addParamRow(int row, const QString& text, const QColor& color,
                                    Change onChange) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* name = coloredLabel(text, KorvalinFonts::brand(10), grey(0.6f), this);
    name->setFixedWidth(nameWidth_);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(name);
    // The fader's own label stays empty because the row has a separate name label. Both callbacks
    // hold a copy of onChange; the second gets no value and reports 0.5, which comes out as 50%.
    faders_[row] = new PixelHFader(
        "", viewTuning_, 0, 0, color,
        [onChange](double v) {
            if (onChange) onChange(static_cast<float>(v));
        },
        [onChange] {
            if (onChange) onChange(0.5f);
        },
        this);
    faders_[row]->setFixedHeight(14);
    line->addWidget(faders_[row], 1);
    percents_[row] = coloredLabel("", KorvalinFonts::secondary(9), grey(0.55f), this);
    percents_[row]->setFixedWidth(30);
    percents_[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(percents_[row]);
    // The cast relies on the constructor having installed a QVBoxLayout before the first row is
    // added.
    static_cast<QVBoxLayout*>(layout())->addLayout(line);
}

void FXSlotDetailPanel::setValues(const FXSlot& slot) {
    slot_ = slot;
    const auto shown = values(slot);
    for (size_t row = 0; row < shown.size(); ++row) {
        // Only the fader is clamped: a stored 1.3 puts it at 1.0 while the percentage still reads
        // 130%.
        faders_[row]->setValue(std::clamp(static_cast<double>(shown[row]), 0.0, 1.0));
        percents_[row]->setText(percentage(shown[row]));
    }
}

void FXSlotDetailPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (UIPrefKey::currentMode() != UIMode::legacy) {
        painter.fillRect(rect(), grey(0.08f));
        return;
    }
    QColor outline = panelColor(slot_);
    outline.setAlphaF(0.35f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(grey(0.08f));
    // The half-pixel inset keeps the 1-wide stroke inside the widget, where its outer half would
    // otherwise be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace kr
