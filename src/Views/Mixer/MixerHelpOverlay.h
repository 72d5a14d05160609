#pragma once

#include <QWidget>
#include <vector>

namespace kr {

class HelpSection;

// The mixer's help card: what the input faders, the Vuzuzove amounts and the
// write-effect stages do, as large as its text. It only draws.
class MixerHelpOverlay final : public QWidget {
public:
    static constexpr int kPadding = 14;

    explicit MixerHelpOverlay(QWidget* parent = nullptr);

    const std::vector<HelpSection*>& sections() const { return sections_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<HelpSection*> sections_;
};

} // namespace kr
