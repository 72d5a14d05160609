#pragma once

#include "Platform/DefaultsValue.h"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace kr {

class Actions;
class CloudLibrary;
class InputRoutingStore;
class LooperState;
class SessionArchiver;
class SessionSnapshots;
class ShapesState;
class ViewTuningState;

// The main window's root: left to right the library panel (300 pt) while
// "showLibraryPanel" is on, the input-routing panel (250 pt) while
// "showInputRouting" is on, each followed by a seam, then the main area.
// A panel whose model is missing stays away. The main area is empty for now.
class ContentView final : public QWidget {
public:
    static constexpr int kLibraryWidth = 300;
    static constexpr int kRoutingWidth = 250;
    static constexpr int kSeamWidth = 8;
    static constexpr int kMainMinimumWidth = 450;

    ContentView(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                Actions* actions, std::function<void()> onExportToKerfin,
                std::function<void()> onSaveToDisk,
                std::function<void(const std::string&)> onMidiLearn, InputRoutingStore* routing,
                CloudLibrary* library, SessionArchiver* archiver, SessionSnapshots* snapshots,
                std::function<void(const std::filesystem::path&)> onSendSessionToKerfin,
                QWidget* parent = nullptr);

    QWidget* libraryPanel() const { return libraryPanel_; }
    QWidget* routingPanel() const { return routingPanel_; }
    QWidget* mainArea() const { return mainArea_; }

private:
    // A panel and its seam, shown while `shown` holds and the panel exists.
    void showPanel(QWidget* panel, QWidget* seam, bool shown);
    void showPanels();

    LooperState& state_;
    ViewTuningState& viewTuning_;
    ShapesState* shapes_;
    Actions* actions_;
    std::function<void()> onExportToKerfin_;
    std::function<void()> onSaveToDisk_;
    std::function<void(const std::string&)> onMidiLearn_;
    InputRoutingStore* routing_;
    CloudLibrary* library_;
    SessionArchiver* archiver_;
    SessionSnapshots* snapshots_;
    std::function<void(const std::filesystem::path&)> onSendSessionToKerfin_;

    DefaultsValue<bool> showRouting_{"showInputRouting", false};
    DefaultsValue<bool> showLibrary_{"showLibraryPanel", false};
    DefaultsValue<std::string> mode_{"uiMode", "korvalin"};

    QPointer<QWidget> libraryPanel_;
    QPointer<QWidget> librarySeam_;
    QPointer<QWidget> routingPanel_;
    QPointer<QWidget> routingSeam_;
    QPointer<QWidget> mainArea_;
    Subscription watchRouting_;
    Subscription watchLibrary_;
};

} // namespace kr
