#pragma once

#include "Views/Mapper/MapperButton.h"

#include <QColor>
#include <QString>
#include <cstdint>

namespace kr {

// One row of the mapping window's category list: the title and, at the right, its count.
class SidebarRow final : public MapperButton {
public:
    SidebarRow(const QString& title, int64_t count, bool isSelected, const QColor& accent,
               std::function<void()> action, QWidget* parent = nullptr);

    void setSelected(bool isSelected);
    void setAccent(const QColor& accent);
    bool isSelected() const { return isSelected_; }
    const QString& title() const { return title_; }
    int64_t count() const { return count_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    int64_t count_;
    bool isSelected_;
    QColor accent_;
};

} // namespace kr
