#pragma once

#include <QWidget>
#include <functional>

namespace kr {

class ShapesState;

// The Shapes window's content; onPersist has the current shapes saved. Empty for now: it keeps what
// it will show.
class ShapesView final : public QWidget {
public:
    explicit ShapesView(ShapesState& shapes, std::function<void()> onPersist,
                        QWidget* parent = nullptr);

private:
    ShapesState& shapes_;
    std::function<void()> onPersist_;
};

} // namespace kr
