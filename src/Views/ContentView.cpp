/*
 * Lays out the main window as a row of optional side panels, their seams and a main area, and
 * keeps it in step with three stored settings. The two panel switches lead to showPanels(), which
 * adds or drops panels through placePanel(). A change of look drops both panels, builds them again
 * and then has rebuildMain() replace the main view. Replaced widgets are hidden at once but
 * deleted later, because a change may come from inside one of them.
 */
#include "Views/ContentView.h"

#include "Kit/VXDitherInHost.h"
#include "Library/SessionSnapshots.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/CloudLibraryView.h"
#include "Views/InputRoutingPanel.h"
#include "Views/LegacyColumn.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

namespace kr {
namespace {

// A plain strip filled with the window background; without auto-fill the palette colour would not
// be painted.
QWidget* seam(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setFixedWidth(ContentView::kSeamWidth);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, VX::bg);
    widget->setPalette(palette);
    return widget;
}

} // namespace

ContentView::ContentView(LooperState& state, ViewTuningState& viewTuning, ShapesState* shapes,
                         Actions* actions, std::function<void()> onExportToKerfin,
                         std::function<void()> onSaveToDisk,
                         std::function<void(const std::string&)> onMidiLearn,
                         InputRoutingStore* routing, CloudLibrary* library,
                         SessionSnapshots* snapshots,
                         std::function<void(const std::filesystem::path&)> onSendSessionToKerfin,
                         QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), shapes_(shapes), actions_(actions),
      onExportToKerfin_(std::move(onExportToKerfin)), onSaveToDisk_(std::move(onSaveToDisk)),
      onMidiLearn_(std::move(onMidiLearn)), routing_(routing), library_(library),
      snapshots_(snapshots), onSendSessionToKerfin_(std::move(onSendSessionToKerfin)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A seam is made only when its model exists. placePanel() relies on this, since a null seam
    // stops it before the panel's model is dereferenced.
    if (library_) {
        librarySeam_ = seam(this);
        row->addWidget(librarySeam_);
    }
    if (routing_) {
        routingSeam_ = seam(this);
        row->addWidget(routingSeam_);
    }
    mainArea_ = new QWidget(this);
    mainArea_->setMinimumWidth(kMainMinimumWidth);
    auto* main = new QVBoxLayout(mainArea_);
    main->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives the main area the width that the fixed-width panels and seams leave
    // over.
    row->addWidget(mainArea_, 1);
    // Set before subscribing, because the look watcher compares against it.
    shownMode_ = UIPrefKey::resolveMode(mode_.get());

    watchRouting_ = showRouting_.subscribe([this](bool) { showPanels(); });
    watchLibrary_ = showLibrary_.subscribe([this](bool) { showPanels(); });
    watchMode_ = mode_.subscribe([this](const std::string& raw) {
        // Different stored strings can resolve to the same look; without this test such a write
        // would rebuild everything.
        if (UIPrefKey::resolveMode(raw) == shownMode_) return;
        // Panels start afresh in the new look, with none of their local state.
        placePanel(libraryPanel_, librarySeam_, false, {});
        // Both panels must be dropped before showPanels() runs, or it would find them in place and
        // keep the old ones.
        placePanel(routingPanel_, routingSeam_, false, {});
        showPanels();
        rebuildMain();
    });
    showPanels();
    // No stage factory is set yet, so in the Korvalin look the main area stays empty until
    // setStageFactory() rebuilds it.
    rebuildMain();
}

// Replaces whatever the main area holds, so in the legacy look the column is built anew as well.
void ContentView::setStageFactory(StageFactory factory) {
    stageFactory_ = std::move(factory);
    rebuildMain();
}

void ContentView::rebuildMain() {
    // The old view may be what wrote the look: let it finish its event.
    for (QWidget* old : {static_cast<QWidget*>(stage_), static_cast<QWidget*>(legacyColumn_)}) {
        if (!old) continue;
        old->hide();
        mainArea_->layout()->removeWidget(old);
        old->deleteLater();
    }
    // Deferred deletion leaves the guarded pointers set for now, so they are cleared by hand;
    // otherwise the accessors would still return the old view.
    stage_ = nullptr;
    legacyColumn_ = nullptr;
    shownMode_ = UIPrefKey::resolveMode(mode_.get());
    if (shownMode_ == UIMode::legacy) {
        legacyColumn_ = new LegacyColumn(state_, viewTuning_, shapes_, actions_, onExportToKerfin_,
                                         onSaveToDisk_, onMidiLearn_);
        mainArea_->layout()->addWidget(legacyColumn_);
        return;
    }
    if (!stageFactory_) return;
    std::function<void()> onNewSession;
    // Captures the snapshots pointer and not this view. Without snapshots the callback stays
    // empty, so a stage has to test it before calling.
    if (snapshots_) onNewSession = [snapshots = snapshots_] { snapshots->perform(true); };
    stage_ = stageFactory_(state_, actions_, &viewTuning_, std::move(onNewSession));
    mainArea_->layout()->addWidget(stage_);
}

void ContentView::placePanel(QPointer<QWidget>& panel, QWidget* seam, bool shown,
                             const std::function<QWidget*()>& make) {
    if (!seam) return;
    seam->setVisible(shown);
    // Nothing to do when the panel is already in the wanted state; this lets showPanels() run for
    // both panels when just one switch changed.
    if (shown == static_cast<bool>(panel)) return;
    if (!shown) {
        // The panel's own collapse button may be what turned it off.
        panel->hide();
        layout()->removeWidget(panel);
        panel->deleteLater();
        panel = nullptr;
        return;
    }
    // make() is called only here, on the step from hidden to shown, so each showing starts with a
    // new panel.
    panel = new VXDitherInHost(make(), 0, FrameClock::main(), this);
    // The cast holds because the constructor installs a QHBoxLayout on this widget.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Inserting at the seam's index puts the panel to its left. With both panels hidden the seams
    // sit at 0 and 1; once the library panel takes 0, the routing seam is at 2 and its panel goes
    // in there.
    row->insertWidget(row->indexOf(seam), panel);
    panel->show();
}

// Safe to call repeatedly: it compares the stored switches with the panels present and changes
// only what differs.
void ContentView::showPanels() {
    placePanel(libraryPanel_, librarySeam_, showLibrary_.get(), [this] {
        auto* panel = new CloudLibraryView(*library_, actions_, snapshots_, onSendSessionToKerfin_);
        panel->setFixedWidth(kLibraryWidth);
        return panel;
    });
    placePanel(routingPanel_, routingSeam_, showRouting_.get(), [this] {
        auto* panel = new InputRoutingPanel(*routing_, viewTuning_);
        panel->setFixedWidth(kRoutingWidth);
        return panel;
    });
}

} // namespace kr
