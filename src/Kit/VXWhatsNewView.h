#pragma once

#include "Kit/VXWhatsNew.h"

#include <QUrl>
#include <QWidget>
#include <functional>

class QScrollArea;

namespace kr {

// The release notes sheet: a header with the app's name, version and date, the
// headline and the items in a scroll area, the link row when the release has a
// link, and "GOT IT", which runs onDismiss.
class VXWhatsNewView final : public QWidget {
public:
    static constexpr int kWidth = 480;
    static constexpr int kPadding = 18;

    // Opens a link; the desktop's default browser unless a test gives another.
    using OpenURL = std::function<void(const QUrl&)>;

    VXWhatsNewView(const VXWhatsNew::Release& release, const QString& appName,
                   std::function<void()> onDismiss, OpenURL openURL = {},
                   QWidget* parent = nullptr);

    // Its whole content at kWidth, for the sheet to open at.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* header_;
    QScrollArea* scroll_;
    QWidget* footer_;
};

} // namespace kr
