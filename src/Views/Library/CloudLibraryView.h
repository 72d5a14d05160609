#pragma once

#include "Platform/Settings/DefaultsValue.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

class QCheckBox;
class QVBoxLayout;

namespace kr {

class Actions;
class CloudLibrary;
class KitButton;
class SessionSnapshots;

// The library side panel. With a snapshot store: a header (collapse, "LIBRARY",
// keep and start new), the tabs COLLECTIONS, KORVALIN and FOLDERS, the chosen
// tab's content and "LOOP PREVIEW"; without one, the synced clips alone. The
// tab and the filter live as long as the panel. onSendToKerfin loads a file
// into the sampler.
class CloudLibraryView final : public QWidget {
public:
    explicit CloudLibraryView(CloudLibrary& library, Actions* actions = nullptr,
                              SessionSnapshots* snapshots = nullptr,
                              std::function<void(const std::filesystem::path&)> onSendToKerfin = {},
                              QWidget* parent = nullptr);
    ~CloudLibraryView() override;

    int libraryTab() const { return libraryTab_; }
    // 0 COLLECTIONS, 1 KORVALIN, anything else FOLDERS.
    void setLibraryTab(int tab);
    const QString& filter() const { return filter_; }
    // What the tab shows now.
    QWidget* content() const { return content_; }

private:
    void buildTabbed();
    void showTab();
    QWidget* makeContent();

    CloudLibrary& library_;
    Actions* actions_;
    SessionSnapshots* snapshots_;
    std::function<void(const std::filesystem::path&)> onSendToKerfin_;
    int libraryTab_ = 0;
    QString filter_;
    DefaultsValue<bool> loopPreview_{"library.previewLoop", false};
    DefaultsValue<bool> showPanel_{"showLibraryPanel", false};
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    KitButton* tabs_[3] = {};
    QCheckBox* loop_ = nullptr;
    Subscription watchBusy_;
    Subscription watchLoop_;
};

} // namespace kr
