#pragma once

#include "Platform/DefaultsValue.h"
#include "State/UIMode.h"
#include "Views/LegacyColumn.h"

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
class SessionSnapshots;
class ShapesState;
class ViewTuningState;

// The main window's root: left to right the library panel (300 pt) while
// "showLibraryPanel" is on, the input-routing panel (250 pt) while
// "showInputRouting" is on, each followed by a seam, then the main area.
// A panel whose model is missing stays away. Each panel dithers in when it
// is shown and is built afresh on a look change. In the Korvalin look the main
// area shows the stage, in the legacy look the legacy column; each is built
// afresh whenever its look comes back.
class ContentView final : public QWidget {
public:
    // Builds the Korvalin look's stage from the looper state, the actions, the
    // view tuning and the new-session action. The stage belongs to a layer
    // above this one, which supplies it.
    using StageFactory = std::function<QWidget*(LooperState&, Actions*, ViewTuningState*,
                                                std::function<void()> onNewSession)>;

    static constexpr int kLibraryWidth = 300;
    static constexpr int kRoutingWidth = 250;
    static constexpr int kSeamWidth = 8;
    static constexpr int kMainMinimumWidth = 450;

    ContentView(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                Actions* actions, std::function<void()> onExportToKerfin,
                std::function<void()> onSaveToDisk,
                std::function<void(const std::string&)> onMidiLearn, InputRoutingStore* routing,
                CloudLibrary* library, SessionSnapshots* snapshots,
                std::function<void(const std::filesystem::path&)> onSendSessionToKerfin,
                QWidget* parent = nullptr);

    // The shown panels, each in its reveal; none while hidden.
    QWidget* libraryPanel() const { return libraryPanel_; }
    QWidget* routingPanel() const { return routingPanel_; }
    QWidget* mainArea() const { return mainArea_; }
    // The stage in the main area; none in the legacy look or without a factory.
    QWidget* stage() const { return stage_; }
    // The legacy column in the main area; none in the Korvalin look.
    LegacyColumn* legacyColumn() const { return legacyColumn_; }

    void setStageFactory(StageFactory factory);

private:
    // A panel, in its reveal, and its seam while `shown` holds and the seam
    // (there only with the panel's model) exists. A panel is made afresh
    // each time it is shown and dropped when hidden.
    void placePanel(QPointer<QWidget>& panel, QWidget* seam, bool shown,
                    const std::function<QWidget*()>& make);
    void showPanels();
    // Drops what the main area shows and builds the view of the look now.
    void rebuildMain();

    LooperState& state_;
    ViewTuningState& viewTuning_;
    ShapesState* shapes_;
    Actions* actions_;
    std::function<void()> onExportToKerfin_;
    std::function<void()> onSaveToDisk_;
    std::function<void(const std::string&)> onMidiLearn_;
    InputRoutingStore* routing_;
    CloudLibrary* library_;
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
    StageFactory stageFactory_;
    QPointer<QWidget> stage_;
    QPointer<LegacyColumn> legacyColumn_;
    UIMode shownMode_;
    Subscription watchRouting_;
    Subscription watchLibrary_;
    Subscription watchMode_;
};

} // namespace kr
