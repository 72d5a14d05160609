// The second floor of the program-level benchmark: a plain Qt window that
// repaints only a 40 x 40 rectangle sixty times a second, its colour changing
// in every frame, and does nothing else. A window whose picture changes in a
// small area costs about this much when it repaints only that area.
//
// Usage: rect_window <width> <height>
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kSide = 40;

class RectWindow final : public QWidget {
public:
    RectWindow() {
        setWindowTitle(QStringLiteral("Rect"));
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(16);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            update(square());
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(square(), QColor::fromHsv(frame_ * 3 % 360, 160, 220));
    }

private:
    QRect square() const { return {(width() - kSide) / 2, (height() - kSide) / 2, kSide, kSide}; }

    QTimer timer_;
    int frame_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) return 2;
    RectWindow window;
    window.resize(QString::fromLocal8Bit(argv[1]).toInt(), QString::fromLocal8Bit(argv[2]).toInt());
    window.show();
    return app.exec();
}
