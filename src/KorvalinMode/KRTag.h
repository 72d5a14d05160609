#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace kr {

// One status tag of the stage header: coloured text, no background.
struct KRTag {
    QString text;
    QColor color;

    // The tag as a label at its natural size: never wrapped or cut.
    QLabel* makeLabel(QWidget* parent = nullptr) const;

    bool operator==(const KRTag&) const = default;
};

} // namespace kr
