/*
 * Builds a row of labels and buttons from a copy of one slot's info. The row has no way to take
 * new info, so a changed slot needs a new row, which AUChainSection makes. A click only calls a
 * callback and leaves the row's own texts and colours as they are.
 */
#include "Views/Plugins/AUChainNodeRow.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/PluginTextButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <ranges>

namespace kr {

namespace {} // namespace

// Empty pieces are skipped, so "Acme: Verb:" gives "Verb". A name of colons only comes back
// unchanged, while a last piece of blanks only, as in "Acme: ", gives an empty string.
std::string AUChainNodeRow::displayName(std::string_view name) {
    std::string_view last;
    for (const auto piece : std::views::split(name, ':'))
        if (!piece.empty()) last = std::string_view(piece.begin(), piece.end());
    if (last.empty()) return std::string(name);
    const auto first = last.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Both ends count, hence the + 1: in " Verb " the first letter is at 1 and the last at 4, so 4
    // characters are kept.
    return std::string(last.substr(first, last.find_last_not_of(" \t") - first + 1));
}

AUChainNodeRow::AUChainNodeRow(int position, const AUSlotInfo& info, const QColor& color,
                               Callbacks callbacks, QWidget* parent)
    : QWidget(parent), info_(info), color_(color), callbacks_(std::move(callbacks)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);

    auto* number = new QLabel(QString::number(position), this);
    number->setFont(KorvalinFonts::secondary(9));
    number->setFixedWidth(14);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColor(*number, grey(0.55f));
    row->addWidget(number);

    name_ = new QLabel(QString::fromStdString(displayName(info.name)), this);
    name_->setFont(KorvalinFonts::brand(12));
    // An ignored width hint lets the layout shrink the label, so a long name cannot push the
    // buttons out or widen the row.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColor(*name_, info.bypass ? withAlpha(color, 0.45f) : color);
    row->addWidget(name_, 1);

    bypass_ = new PluginTextButton(
        info.bypass ? "BYP" : "ON", KorvalinFonts::secondary(9), info.bypass ? grey(0.55f) : color,
        PluginTextButton::Style::plain,
        [this] {
            // Asks for the opposite of the state the row was built with. Each callback may be
            // empty and is tested before the call.
            if (callbacks_.onBypass) callbacks_.onBypass(!info_.bypass);
        },
        this);
    editor_ = new PluginTextButton(
        "UI", KorvalinFonts::secondary(9), color, PluginTextButton::Style::editor,
        [this] {
            if (callbacks_.onOpenUI) callbacks_.onOpenUI();
        },
        this);
    editor_->setOutline(withAlpha(color, 0.6f));
    remove_ = new PluginTextButton(
        "✕", KorvalinFonts::secondary(10), grey(0.6f), PluginTextButton::Style::plain,
        [this] {
            if (callbacks_.onRemove) callbacks_.onRemove();
        },
        this);
    for (QWidget* button : {static_cast<QWidget*>(bypass_), static_cast<QWidget*>(editor_),
                            static_cast<QWidget*>(remove_)})
        row->addWidget(button, 0, Qt::AlignVCenter);
}

void AUChainNodeRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Outside legacy mode the row is a flat block without border or rounding.
    if (UIPrefKey::currentMode() != UIMode::legacy) {
        painter.fillRect(rect(), grey(0.08f));
        return;
    }
    painter.setPen(QPen(withAlpha(color_, info_.bypass ? 0.25f : 0.5f), 1));
    painter.setBrush(grey(0.08f));
    // The half-pixel inset puts the 1-wide outline on pixel centres; on the bare rectangle half of
    // it would fall outside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

} // namespace kr
