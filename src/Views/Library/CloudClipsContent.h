#pragma once

#include "Library/CloudClip.h"
#include "Platform/Queues/Subscription.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace kr {

class Actions;
class CloudClipRow;
class CloudLibrary;
class LazyRowList;
class RepeatingTimer;

// The library panel's synced clips: a filter, a rescan button, one row per
// clip that passes the filter and an empty text otherwise. While on screen it
// rescans the library at once and then every 15 s.
class CloudClipsContent final : public QWidget {
public:
    static constexpr std::chrono::seconds kRescanInterval{15};

    // `filter` belongs to the panel and outlives this content; `titled` adds
    // the clips-only layout's title line.
    CloudClipsContent(CloudLibrary& library, Actions* actions, QString& filter, bool titled,
                      QWidget* parent = nullptr);
    ~CloudClipsContent() override;

    // The clips whose title or app contains the filter, case-insensitively; all for an empty one.
    static std::vector<CloudClip> visible(const std::vector<CloudClip>& clips,
                                          const QString& filter);

    // Imports the clip into the active track, downloading it first when it is only in the cloud.
    void loadIntoActiveTrack(const CloudClip& clip);
    void setFilter(const QString& filter);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Hands the list the clips shown; a row keeps its clip while that stays in the list's window.
    void layOutRows();
    // The first clip's row tells the height of all.
    int rowHeight();
    void present(CloudClipRow& row, const CloudClip& clip);
    // The clip of that id as the library holds it now.
    const CloudClip* current(const std::string& id) const;

    CloudLibrary& library_;
    Actions* actions_;
    QString& filter_;
    QLineEdit* filterField_;
    QWidget* rows_;
    LazyRowList* list_;
    QLabel* empty_;
    std::vector<CloudClip> shown_;
    int rowHeight_ = 0;
    std::unique_ptr<RepeatingTimer> rescans_;
    Subscription watchClips_;
};

} // namespace kr
