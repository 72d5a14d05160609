#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace kr {

// One flat button of the transport strip: a label and its key hint, lit in
// its tint while its state is on or while it is held. The whole rectangle
// takes the click; no hover look, border or rounding.
class KRStripButton final : public QAbstractButton {
public:
    KRStripButton(const QString& label, const QString& key, bool on, const QColor& tint,
                  std::function<void()> action, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setOn(bool on);
    bool lit() const { return on_ || isDown(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateToolTip();

    QString label_;
    QString key_;
    bool on_;
    QColor tint_;
};

} // namespace kr
