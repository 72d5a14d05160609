#pragma once

#include <QWidget>

namespace kr {

// The keyboard and mouse guide laid over the looper. Empty for now.
class HelpOverlayView final : public QWidget {
public:
    explicit HelpOverlayView(QWidget* parent = nullptr);
};

} // namespace kr
