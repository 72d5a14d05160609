/*
 * Shows a stage's values and reports edits to the owner: the toggle and both faders call the
 * writers, and setValues overwrites what is shown with the owner's values. The enabled flag is the
 * shared piece, flipped by the toggle's clicks, read when a click is reported and set again by
 * setValues. An edit the owner does not take up is therefore replaced on screen at the next
 * setValues call.
 */
#include "Views/Mixer/FXControlRow.h"

#include "Kit/VXBlockToggle.h"
#include "Platform/Text/DecimalText.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/PixelHFader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {

constexpr int kLineSpacing = 4;
constexpr int kAmountWidth = 30;
const QColor kSaneColor = QColor::fromRgbF(0.25f, 0.52f, 0.92f);
const QColor kMessColor = QColor::fromRgbF(0.95f, 0.56f, 0.16f);

QLabel* amountText(const QColor& color, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setFont(KorvalinFonts::secondary(11));
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the numbers in their columns as their text changes.
    text->setFixedWidth(kAmountWidth);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, VX::withOpacity(color, 0.7));
    text->setPalette(palette);
    return text;
}

QString amount(double value) {
    return QString::fromStdString(cFormat("%.2f", value));
}

} // namespace

FXControlRow::FXControlRow(ViewTuningState& viewTuning, const QString& title, Writers writers,
                           QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kLineSpacing);

    auto* first = new QHBoxLayout;
    toggle_ = new VXBlockToggle(title.toUpper(), enabled_, VX::accent, false,
                                VX::textFont(14, VXWeight::regular), this);
    // The flag is read at click time, after the toggle has flipped it, so the writer gets the new
    // value.
    connect(toggle_, &QAbstractButton::clicked, this,
            [this, setEnabled = std::move(writers.setEnabled)] { setEnabled(enabled_.get()); });
    saneText_ = amountText(kSaneColor, this);
    messText_ = amountText(kMessColor, this);
    first->addWidget(toggle_);
    first->addStretch(1);
    first->addWidget(saneText_);
    first->addWidget(messText_);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(kLineSpacing);
    const auto fader = [&](const char* label, const QColor& color,
                           std::function<void(double)> set) {
        // `set` is copied into both callbacks, the second of which writes 0, so both end in the
        // same writer.
        auto* made = new PixelHFader(
            label, viewTuning, 0, 0, color, set, [set] { set(0); }, this);
        made->setFixedHeight(kFaderHeight);
        second->addWidget(made, 1);
        return made;
    };
    saneFader_ = fader("S", kSaneColor, std::move(writers.setSane));
    messFader_ = fader("M", kMessColor, std::move(writers.setMess));
    column->addLayout(second);
}

void FXControlRow::setValues(const Values& values) {
    enabled_ = values.enabled;
    saneText_->setText(amount(values.sane));
    messText_->setText(amount(values.mess));
    // The text shows the value as given while the fader stops at its ends: 1.3 reads 1.30 over a
    // full fader.
    saneFader_->setValue(std::clamp(values.sane, 0.0, 1.0));
    messFader_->setValue(std::clamp(values.mess, 0.0, 1.0));
}

void FXControlRow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
}

} // namespace kr
