#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kr {

// One line of a help panel: a key right-aligned in a slot of at least the
// given width (a longer key widens only its own line), a gap, then the
// description, which wraps onto as many lines as its width needs.
class HelpRow final : public QWidget {
public:
    struct Style {
        double fontSize;
        int minKeyWidth;
        int gap;
        QColor keyColor;
        QColor descriptionColor;
    };

    HelpRow(const QString& key, const QString& description, const Style& style,
            QWidget* parent = nullptr);

    // The width a key takes in the font.
    static int keyWidth(const QString& key, const QFont& font);

    const QString& key() const { return key_; }
    const QString& description() const { return description_; }
    // Where the description starts, from the row's left edge.
    int descriptionLeft() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int descriptionHeight(int width) const;

    QString key_;
    QString description_;
    Style style_;
    QFont font_;
};

} // namespace kr
