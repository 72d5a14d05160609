#pragma once

#include <QColor>
#include <QLineEdit>

namespace kr {

// A one-line field of the mapping views without the platform's frame: grey
// 0.14 under an accent outline, rounded with a 1-point outline in the legacy
// look, square and unstroked in the Korvalin look.
class MapperField final : public QLineEdit {
public:
    MapperField(const QString& placeholder, const QColor& accent, QWidget* parent = nullptr);

    void setAccent(const QColor& accent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
};

} // namespace kr
