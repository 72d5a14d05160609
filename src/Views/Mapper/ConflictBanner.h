#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace kr {

// The orange note of a capture view naming the actions a save takes the input from.
class ConflictBanner final : public QWidget {
public:
    explicit ConflictBanner(QWidget* parent = nullptr);

    void setConflicts(const std::vector<std::string>& names);
    const std::vector<std::string>& conflicts() const { return conflicts_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> conflicts_;
    QWidget* lines_;
};

} // namespace kr
