#pragma once

#include <QLabel>

namespace kr {

// A one-line label that shortens its text in the middle to the width it gets.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& fullText, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    int lineHeight() const;

    QString fullText_;
};

} // namespace kr
