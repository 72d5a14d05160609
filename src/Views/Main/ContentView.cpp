/*
 * Lays out up to two side panels and a main area in one row and rebuilds them as three preferences
 * change. Subscriptions made in the constructor lead the panel flags to showPanels and the look to
 * rebuildMain; the constructor then calls both itself for the starting state. A panel's state is
 * its Side: a live move pointer means shown, and it is cleared as soon as the panel is told to
 * leave.
 */
#include "Views/Main/ContentView.h"

#include "Kit/FadeOutCover.h"
#include "Kit/ModeScopedHost.h"
#include "Kit/VXDitherInHost.h"
#include "Library/SessionSnapshots.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/Legacy/LegacyColumn.h"
#include "Views/Library/CloudLibraryView.h"
#include "Views/Routing/InputRoutingPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

namespace kr {
namespace {

// A plain child widget paints no palette background by itself; auto-fill is what makes the colour
// show.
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
    mainArea_ = new QWidget(this);
    auto* main = new QVBoxLayout(mainArea_);
    main->setContentsMargins(0, 0, 0, 0);
    // At least 450 wide, and as wide as the look's view needs: with a panel
    // open the window grows rather than cutting the view.
    main->addStrut(kMainMinimumWidth);
    row->addWidget(mainArea_, 1);
    shownMode_ = UIPrefKey::resolveMode(mode_.get());

    watchRouting_ = showRouting_.subscribe([this](bool) { showPanels(true); });
    watchLibrary_ = showLibrary_.subscribe([this](bool) { showPanels(true); });
    // The panels start afresh in a new look on their own.
    watchMode_ = mode_.subscribe([this](const std::string& raw) {
        if (UIPrefKey::resolveMode(raw) != shownMode_) rebuildMain();
    });
    showPanels(false);
    rebuildMain();
}

// Rebuilds at once in either look. Until a factory is set, the main area stays empty unless the
// look is legacy.
void ContentView::setStageFactory(StageFactory factory) {
    stageFactory_ = std::move(factory);
    rebuildMain();
}

void ContentView::rebuildMain() {
    const bool shown = stage_ || legacyColumn_;
    // Taken before the old view is hidden, or the picture would lack it; on the first build there
    // is nothing to fade from.
    const QPixmap before = shown && isVisible() ? mainArea_->grab() : QPixmap();
    // The old view may be what wrote the look: let it finish its event.
    for (QWidget* old : {static_cast<QWidget*>(stage_), static_cast<QWidget*>(legacyColumn_)}) {
        if (!old) continue;
        // Deletion waits for the event loop, so the old view is hidden and taken out of the layout
        // now, or it would share the area with the new one.
        old->hide();
        mainArea_->layout()->removeWidget(old);
        old->deleteLater();
    }
    // The QPointers would clear only once the deletion runs; until then stage() and legacyColumn()
    // would return the outgoing view.
    stage_ = nullptr;
    legacyColumn_ = nullptr;
    shownMode_ = UIPrefKey::resolveMode(mode_.get());
    if (shownMode_ == UIMode::legacy) {
        legacyColumn_ = new LegacyColumn(state_, viewTuning_, shapes_, actions_, onExportToKerfin_,
                                         onSaveToDisk_, onMidiLearn_);
        mainArea_->layout()->addWidget(legacyColumn_);
    } else if (stageFactory_) {
        std::function<void()> onNewSession;
        // Without snapshots_ the factory is handed an empty function.
        if (snapshots_) onNewSession = [snapshots = snapshots_] { snapshots->perform(true); };
        stage_ = stageFactory_(state_, actions_, &viewTuning_, std::move(onNewSession));
        mainArea_->layout()->addWidget(stage_);
    }
    if (!before.isNull()) new FadeOutCover(before, kLookChange, mainArea_);
}

void ContentView::placePanel(Side& side, bool shown, int width, bool moved,
                             const std::function<QWidget*()>& make) {
    // A set side.move means the panel counts as shown, so a repeated request changes nothing.
    if (shown == static_cast<bool>(side.move)) return;
    if (!shown) {
        // The panel's own collapse button may be what turned it off: the
        // move deletes it once it has gone.
        side.move->leave(kPanelMove);
        // Cleared now rather than when the move ends, so the panel can be shown again while the
        // old one still slides out.
        side = {};
        return;
    }
    // Copies `make`, because the host is given this builder for later rebuilds while the caller's
    // function ends with this call.
    auto sized = [make, width] {
        QWidget* panel = make();
        panel->setFixedWidth(width);
        return panel;
    };
    side.reveal = new VXDitherInHost(new ModeScopedHost(sized), 0);
    auto* withSeam = new QWidget;
    auto* pair = new QHBoxLayout(withSeam);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(0);
    pair->addWidget(side.reveal);
    pair->addWidget(seam(withSeam));
    side.move = new LeadingEdgeMove(withSeam, width + kSeamWidth, FrameClock::main(), this);
    // The library panel comes first, the routing panel next to the main area.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // With only the library open the row is library, main: indexOf gives 1 and routing lands
    // between them. With it closed, indexOf gives 0.
    row->insertWidget(&side == &librarySide_ ? 0 : row->indexOf(mainArea_), side.move);
    if (moved) side.move->enter(kPanelMove);
    side.move->show();
}

// A change of either flag comes through here for both panels; placePanel returns early for the one
// that already stands as asked, so only the other moves.
void ContentView::showPanels(bool moved) {
    if (library_)
        placePanel(librarySide_, showLibrary_.get(), kLibraryWidth, moved, [this]() -> QWidget* {
            return new CloudLibraryView(*library_, actions_, snapshots_, onSendSessionToKerfin_);
        });
    if (routing_)
        placePanel(routingSide_, showRouting_.get(), kRoutingWidth, moved,
                   [this]() -> QWidget* { return new InputRoutingPanel(*routing_, viewTuning_); });
}

} // namespace kr
