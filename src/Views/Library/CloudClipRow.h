#pragma once

#include "Library/CloudClip.h"

#include <QPoint>
#include <QWidget>
#include <functional>

class QLabel;
class QMimeData;

namespace kr {

class WaveformBins;

// One synced clip in the library's list: app, waveform thumbnail, title and
// subtitle, and at the right a spinner while it downloads or "↓" while it is
// only in the cloud. A double click and "↓" call back; a drag carries the
// clip's file.
class CloudClipRow final : public QWidget {
public:
    static constexpr int kThumbnailWidth = 84;
    static constexpr int kThumbnailHeight = 22;

    explicit CloudClipRow(CloudClip clip, QWidget* parent = nullptr);

    const CloudClip& clip() const { return clip_; }
    // The same row for the clip as a rescan found it again.
    void setClip(CloudClip clip);
    void setCallbacks(std::function<void()> onDoubleClick, std::function<void()> onDownload);

    // Duration, date and "in iCloud", as there are, joined by " · ".
    static std::string subtitle(const CloudClip& clip);
    // What a drag of the row offers: the clip's file, local or not yet.
    QMimeData* mimeData() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void present(const CloudClip& clip);

    CloudClip clip_;
    std::function<void()> onDoubleClick_;
    std::function<void()> onDownload_;
    QLabel* app_;
    QWidget* thumbnail_;
    WaveformBins* ink_;
    QWidget* title_;
    QWidget* subtitle_;
    QWidget* spinner_;
    QWidget* download_;
    QPoint pressedAt_;
};

} // namespace kr
