/*
 * Wraps a content widget in a margin-free container that paints one flat theme colour behind it.
 * The three functions differ in that colour, and the well also gets a shadow strip that follows
 * the container's size through an event filter. Ownership runs through Qt parents: the layout
 * makes the content a child of the container, which deletes it.
 */
#include "Kit/VXBackdrop.h"

#include "Theme/VX.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace kr {

namespace {

constexpr int kShadowHeight = 10;

// A fill behind the content.
class Backdrop final : public QWidget {
public:
    Backdrop(QWidget* content, const QColor& fill, QWidget* parent) : QWidget(parent), fill_(fill) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fill_); }

private:
    QColor fill_;
};

// The soft shadow under the well's top edge, above the content (made after
// it); clicks pass through it.
class TopShadow final : public QWidget {
public:
    explicit TopShadow(QWidget* well) : QWidget(well) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The strip is in no layout, so it takes its width from the well's resize events.
        well->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            setGeometry(0, 0, parentWidget()->width(), kShadowHeight);
        // The event is only observed; returning true would keep it from the well itself.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QLinearGradient shade(0, 0, 0, kShadowHeight);
        shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.55f));
        shade.setColorAt(1, Qt::transparent);
        QPainter(this).fillRect(rect(), shade);
    }
};

} // namespace

QWidget* vxWell(QWidget* content, QWidget* parent) {
    auto* well = new Backdrop(content, VX::well, parent);
    // The pointer can be dropped because the well, as parent, deletes the shadow.
    new TopShadow(well);
    return well;
}

QWidget* vxScreen(QWidget* content, QWidget* parent) {
    return new Backdrop(content, VX::screen, parent);
}

QWidget* vxBackground(QWidget* content, QWidget* parent) {
    return new Backdrop(content, VX::bg, parent);
}

} // namespace kr
