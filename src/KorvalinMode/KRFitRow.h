#pragma once

#include <QWidget>
#include <vector>

namespace kr {

// Shows the first of its alternatives, longest first, that fits its width,
// at its natural size against one edge; the last one shows even when it does
// not fit. It takes whatever width its row spares.
class KRFitRow final : public QWidget {
public:
    // edge: Qt::AlignLeft or Qt::AlignRight.
    explicit KRFitRow(Qt::Alignment edge, QWidget* parent = nullptr);

    // Replaces the alternatives; the row owns them.
    void setAlternatives(std::vector<QWidget*> alternatives);
    // Chooses and places again after an alternative's size changed.
    void refit();
    // The alternative shown now; −1 without any.
    int shownIndex() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Qt::Alignment edge_;
    std::vector<QWidget*> alternatives_;
    int shown_ = -1;
};

} // namespace kr
