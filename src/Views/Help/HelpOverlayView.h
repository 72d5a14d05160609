#pragma once

#include "Platform/Settings/DefaultsValue.h"
#include "State/UIMode.h"

#include <QWidget>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class HelpSection;
class VerticalScrollArea;

// The keyboard and mouse guide laid over the looper: fourteen titled sections
// of factory keys in three columns, scrolling vertically on a panel. It takes
// no input; the look decides the panel, the colours and the STATUS rows, and a
// change of look redraws it at once.
class HelpOverlayView final : public QWidget {
public:
    struct Row {
        std::string_view key;
        std::string_view description;
    };
    struct Section {
        std::string_view title;
        std::span<const Row> rows;
    };
    using Columns = std::array<std::vector<Section>, 3>;

    static constexpr int kPadding = 14;

    // The guide's columns, each top to bottom, with the STATUS rows of the look.
    static Columns columns(UIMode look);

    explicit HelpOverlayView(QWidget* parent = nullptr);

    VerticalScrollArea* scrollArea() const { return scroll_; }
    const std::vector<HelpSection*>& sections() const { return sections_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    VerticalScrollArea* scroll_;
    std::vector<HelpSection*> sections_;
    DefaultsValue<std::string> look_;
};

} // namespace kr
