/*
 * Builds a help card from fixed texts and one section generated from the effect kinds, all laid
 * out once in the constructor. The rows share a key column, which is measured over the whole card
 * before a section is created. The layout fixes the widget's size to its content, and painting
 * adds just the panel behind the sections.
 */
#include "Views/Mixer/MixerHelpOverlay.h"

#include "Audio/WriteFXKind.h"
#include "Views/Help/HelpPanel.h"
#include "Views/Help/HelpSection.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace kr {

namespace {

constexpr int kSectionSpacing = 10;
constexpr double kTitleSize = 10;
constexpr double kRowSize = 9;
constexpr int kMinKeyWidth = 60;
constexpr int kKeyGap = 8;

// Follows kAllWriteFXKinds, so a kind added there gets its row here from its name and help text.
std::vector<HelpSection::Entry> effectEntries() {
    std::vector<HelpSection::Entry> entries;
    for (const WriteFXKind kind : kAllWriteFXKinds)
        entries.emplace_back(displayName(kind), helpText(kind));
    return entries;
}

} // namespace

MixerHelpOverlay::MixerHelpOverlay(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSectionSpacing);
    // Ties the widget to the layout's size hint, so it cannot be stretched and follows a change in
    // its content.
    column->setSizeConstraint(QLayout::SetFixedSize);
    const std::pair<std::string_view, QColor> titles[] = {
        {"INPUT", QColor::fromRgbF(0.8f, 0.2f, 0.3f)},
        {"VUZUZOVE", QColor::fromRgbF(0.5f, 0.8f, 0.6f)},
        {"EFFECTS", QColor::fromRgbF(0.9f, 0.6f, 0.3f)},
    };
    const std::vector<HelpSection::Entry> entries[] = {
        {{"P", "Input pan (-1 L to +1 R)"}, {"V", "Input volume (0–2x, center = unity)"}},
        {{"Sane", "Predictable effect intensity"},
         {"Mess", "Chaotic / random component"},
         {"Auto Atten", "Reduce volume on overdub layers"}},
        effectEntries(),
    };
    // One key slot for the whole card, so that every description starts in
    // one column even where a key is wider than the slot's 60 points.
    int keyWidth = kMinKeyWidth;
    for (const auto& list : entries)
        keyWidth = std::max(keyWidth, HelpSection::widestKey(list, kRowSize));
    const HelpRow::Style style{kRowSize, keyWidth, kKeyGap, HelpPanel::grey(0.5f),
                               HelpPanel::grey(0.72f)};
    // Titles and entry lists are paired by index, so a new section needs an entry at the same
    // position in both arrays.
    for (size_t i = 0; i < std::size(titles); ++i) {
        sections_.push_back(new HelpSection(titles[i].first, titles[i].second, kTitleSize,
                                            entries[i], style, this));
        column->addWidget(sections_.back());
    }
}

void MixerHelpOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    HelpPanel::paint(painter, rect(), HelpPanel::legacyFill);
}

} // namespace kr
