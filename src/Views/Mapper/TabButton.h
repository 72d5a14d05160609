#pragma once

#include "Views/Mapper/MapperButton.h"

#include <QColor>
#include <QString>

namespace kr {

// One tab of the mapping window's source bar: the title over a 3-point bar.
class TabButton final : public MapperButton {
public:
    TabButton(const QString& title, const QColor& accent, bool isActive,
              std::function<void()> action, QWidget* parent = nullptr);

    void setActive(bool isActive);
    bool isActive() const { return isActive_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QColor accent_;
    bool isActive_;
};

} // namespace kr
