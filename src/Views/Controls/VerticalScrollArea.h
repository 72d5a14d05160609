#pragma once

#include <QScrollArea>

namespace kr {

// A frameless scroll area that scrolls vertically, its bar shown when the
// content is taller than the view, over whatever its owner paints behind it.
// It scrolls sideways only where its owner turns the horizontal bar on.
class VerticalScrollArea final : public QScrollArea {
public:
    explicit VerticalScrollArea(QWidget* parent = nullptr);

    // Takes the content, sized to the view's width; it paints no background.
    void setContent(QWidget* content);
};

} // namespace kr
