#pragma once

#include "Platform/Queues/Observable.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QWindow;

namespace kr {

class KerfinCanvas;
class KerfinHelpOverlayView;
class KerfinInputMeter;
class KerfinLabel;
class KerfinState;
class LooperButton;
class ViewTuningState;

// The sampler window's content: a header with status, length, sections and
// toggles; the overview; the zoomed section between two level strips; a row
// of push buttons; the keyboard guide on request. It keeps nothing of its
// own: every frame of the frame clock, while shown, it reads the state again
// and repaints both canvases. Audio files dropped on it are loaded, and it
// tells the state whether the window titled "Kerfin" has the focus.
class KerfinView final : public QWidget {
public:
    explicit KerfinView(KerfinState& state, ViewTuningState& tuning,
                        std::function<void(int64_t)> onTrigger, std::function<void()> onStopAll,
                        std::function<void()> onMultiply, std::function<void()> onDivide,
                        QWidget* parent = nullptr);

    // What the header shows, from the state now.
    struct Status {
        QString text;
        QColor color;
    };
    static Status status(const KerfinState& state);
    static QString metaText(const KerfinState& state);
    static QColor headerReactiveColor(const KerfinState& state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildCentre();
    QWidget* buildBottomRow();
    void refresh();
    void placeHelp();
    void focusWindowChanged(QWindow* window);

    KerfinState& state_;
    ViewTuningState& tuning_;
    std::function<void(int64_t)> onTrigger_;
    std::function<void()> onStopAll_;
    std::function<void()> onMultiply_;
    std::function<void()> onDivide_;

    QWidget* header_ = nullptr;
    KerfinLabel* status_ = nullptr;
    KerfinLabel* meta_ = nullptr;
    KerfinLabel* choke_ = nullptr;
    KerfinLabel* gate_ = nullptr;
    KerfinLabel* normalizeInput_ = nullptr;
    KerfinLabel* help_ = nullptr;
    KerfinCanvas* timeline_ = nullptr;
    KerfinCanvas* main_ = nullptr;
    KerfinInputMeter* meterL_ = nullptr;
    KerfinInputMeter* meterR_ = nullptr;
    QWidget* recordingCover_ = nullptr;
    KerfinLabel* emptyLabel_ = nullptr;
    LooperButton* rec_ = nullptr;
    LooperButton* reverse_ = nullptr;
    LooperButton* loop_ = nullptr;
    LooperButton* pingPong_ = nullptr;
    KerfinHelpOverlayView* helpOverlay_ = nullptr;
    QPointer<QWindow> focusWindow_;
    Subscription frames_;
};

} // namespace kr
