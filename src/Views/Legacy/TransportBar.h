#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <vector>

namespace kr {

class Actions;
class LooperButton;
class LooperState;

// The legacy look's row of transport, tape-mirror and export buttons. Labels
// and highlights follow the looper state; the bar keeps no state. It lays its
// buttons out in one row when they fit the width, else in two (the transport
// group alone above), and asks its parent for the height that takes.
class TransportBar final : public QWidget {
public:
    static constexpr int kButtonCount = 19;

    // `actions` may be null (before start-up made it): the command buttons
    // then do nothing.
    TransportBar(LooperState& state, Actions* actions, std::function<void()> onExportToKerfin,
                 std::function<void()> onSaveToDisk, QWidget* parent = nullptr);

    // In order: the transport group, the mirror group, the export group.
    const std::array<LooperButton*, kButtonCount>& buttons() const { return buttons_; }
    bool isOneRow() const { return oneRow_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void loopPoint(bool inPoint);
    void layOut();
    int rowHeight() const;
    int oneRowWidth() const;
    // Places the buttons [first, last) from x, centred in the row at y, 6 apart
    // (the mirror group's fixed gap included); returns the right edge.
    int place(int first, int last, int x, int y) const;
    int groupWidth(int first, int last) const;

    LooperState& state_;
    Actions* actions_;
    std::array<LooperButton*, kButtonCount> buttons_{};
    bool oneRow_ = true;
};

} // namespace kr
