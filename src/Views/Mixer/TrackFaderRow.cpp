/*
 * Maps one track's pan and volume onto two faders that both work in 0...1. The constructor's
 * callbacks convert a fader position into the track's range, and setValues converts the track's
 * values back into positions. The two directions must stay inverse, or a fader would show another
 * value than the one it sends.
 */
#include "Views/Mixer/TrackFaderRow.h"

#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/PixelHFader.h"
#include "Views/Controls/TrackColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace kr {

namespace {

constexpr int kFaderSpacing = 4;
constexpr int kLabelWidth = 28;
const QColor kPanColor = QColor::fromRgbF(0.9f, 0.6f, 0.2f);

} // namespace

TrackFaderRow::TrackFaderRow(int64_t index, ViewTuningState& viewTuning,
                             std::function<void(double)> setVolume,
                             std::function<void(double)> setPan, QWidget* parent)
    : QWidget(parent), index_(index) {
    setFixedHeight(kFaderHeight + 2 * kPadding);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kPadding, 0, kPadding);
    row->setSpacing(kFaderSpacing);
    label_ = new QLabel(this);
    label_->setFont(KorvalinFonts::brand(11));
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_->setFixedWidth(kLabelWidth);
    // Position p is sent as 2p - 1: 0 is -1, 0.75 is +0.5. The second callback sends 0, the pan at
    // position 0.5.
    pan_ = new PixelHFader(
        "P", viewTuning, 0.5, 0.5, kPanColor, [setPan](double p) { setPan(2 * p - 1); },
        [setPan] { setPan(0); }, this);
    // Position p is sent as 2p, so 0.25 sends 0.5; the second callback sends 1, unity, which sits
    // at 0.5.
    volume_ = new PixelHFader(
        "V", viewTuning, 0.5, 0.5, kPanColor, [setVolume](double p) { setVolume(2 * p); },
        [setVolume] { setVolume(1); }, this);
    row->addWidget(label_);
    row->addWidget(pan_, 1);
    row->addWidget(volume_, 1);
}

void TrackFaderRow::setValues(const Values& values) {
    const SRGBColor rgb = TrackColors::rgb(index_, values.totalTracks);
    const QColor track = QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g),
                                          static_cast<float>(rgb.b), values.isActive ? 1.0f : 0.5f);
    // Muting wins over the active state: a muted track is the same opaque grey either way.
    const QColor color = values.isMuted ? QColor::fromRgbF(0.3f, 0.3f, 0.3f) : track;
    // The index counts from 0, so a muted track 0 reads "T1M".
    label_->setText(QStringLiteral("T%1%2").arg(index_ + 1).arg(values.isMuted ? "M" : ""));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, color);
    label_->setPalette(palette);
    volume_->setColor(color);
    pan_->setColor(VX::withOpacity(kPanColor, values.isMuted ? 0.4 : 1.0));
    pan_->setValue((values.pan + 1) / 2);
    // A volume beyond the range stops at the fader's end: 3 is clamped to 2 and shown at 1.
    volume_->setValue(std::clamp(values.volume, 0.0, 2.0) / 2);
}

} // namespace kr
