#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace kr {

class HelpButton;
class LooperState;

// The legacy look's status strip: name, transport, time, direction, speed,
// tempo, flags, active track, MIDI learn, input pan, bus inputs, build and
// the help button, on a background that warms with the output level.
class HeaderView final : public QWidget {
public:
    struct Item {
        QString text;
        QColor color;
        // The brand font at this size; none: the application's default font.
        std::optional<double> brandSize = 11;
        bool operator==(const Item&) const = default;
    };
    // What the strip shows, from the looper state alone.
    struct Content {
        // Everything left of the pan pips, in order.
        std::vector<Item> leading;
        float pan = 0;
        // The bus dot's colour, with the slot names; none: no bus indicator.
        std::optional<QColor> busDot;
        std::vector<Item> busNames;
        Item buildStamp;
        bool operator==(const Content&) const = default;
    };

    static constexpr int kItemSpacing = 12;

    explicit HeaderView(LooperState& state, QWidget* parent = nullptr);

    static Content content(const LooperState& state, const nlohmann::json& bundleInfo);
    static Content content(const LooperState& state);
    // "m:ss.s / m:ss"; the head rounded to tenths before it is split.
    static QString timeString(int64_t headPos, int64_t tapeLength, double sampleRate);
    static QColor headerReactiveColor(float peakOutL, float peakOutR);

    HelpButton* helpButton() const { return help_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a paint shows: the content and the background's colour.
    struct Shown {
        Content content;
        QColor background;
        // Backgrounds that lay the same pixels are the same: the output level
        // wavers by a hair from one sync to the next.
        bool operator==(const Shown& other) const;
    };
    Shown shown() const;
    // The state's lists notify on every sync: repaints only for a new picture.
    void refresh();

    LooperState& state_;
    HelpButton* help_;
    std::optional<Shown> painted_;
};

} // namespace kr
