#pragma once

#include <QUrl>
#include <QWidget>

namespace kr {

// The small "?" that opens the product's shortcuts and docs in the browser.
class ProductHelpLink final : public QWidget {
public:
    static constexpr const char* kHelpAddress = "https://korvalin.app";

    explicit ProductHelpLink(double size, QWidget* parent = nullptr);

    // The address it opens, made once for the process.
    static const QUrl& url();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double size_;
};

} // namespace kr
