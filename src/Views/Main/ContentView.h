#pragma once

#include "Kit/LeadingEdgeMove.h"
#include "Platform/Settings/DefaultsValue.h"
#include "State/UIMode.h"
#include "Views/Legacy/LegacyColumn.h"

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
// A panel whose model is missing stays away. A panel turned on or off moves
// in from the leading edge or out to it, dithers in when it comes and is built
// afresh on a look change. In the Korvalin look the main area shows the stage,
// in the legacy look the legacy column; each is built afresh whenever its
// look comes back, and the look before dissolves into it.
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
    // Seconds of the ease-out when a panel comes or goes, and when the look changes.
    static constexpr double kPanelMove = 0.18;
    static constexpr double kLookChange = 0.15;

    ContentView(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                Actions* actions, std::function<void()> onExportToKerfin,
                std::function<void()> onSaveToDisk,
                std::function<void(const std::string&)> onMidiLearn, InputRoutingStore* routing,
                CloudLibrary* library, SessionSnapshots* snapshots,
                std::function<void(const std::filesystem::path&)> onSendSessionToKerfin,
                QWidget* parent = nullptr);

    // The shown panels, each in its reveal; none while hidden.
    QWidget* libraryPanel() const { return librarySide_.reveal; }
    QWidget* routingPanel() const { return routingSide_.reveal; }
    QWidget* mainArea() const { return mainArea_; }
    // The stage in the main area; none in the legacy look or without a factory.
    QWidget* stage() const { return stage_; }
    // The legacy column in the main area; none in the Korvalin look.
    LegacyColumn* legacyColumn() const { return legacyColumn_; }

    void setStageFactory(StageFactory factory);

private:
    // A side panel while shown: the move that brings it and its seam in, and
    // the panel in its reveal. Made afresh each time it is shown.
    struct Side {
        QPointer<LeadingEdgeMove> move;
        QPointer<QWidget> reveal;
    };
    // Shows or drops a panel `width` wide that `make` builds; `moved` says
    // whether a shown panel moves in rather than being there at once.
    void placePanel(Side& side, bool shown, int width, bool moved,
                    const std::function<QWidget*()>& make);
    void showPanels(bool moved);
    // Drops what the main area shows and builds the view of the look now;
    // on screen, the picture of the old one fades out over it.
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

    Side librarySide_;
    Side routingSide_;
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
