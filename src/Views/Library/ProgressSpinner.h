#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace kr {

// A small spinner of fading dots, turning while it is on screen.
class ProgressSpinner final : public QWidget {
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer timer_;
    int phase_ = 0;
};

} // namespace kr
