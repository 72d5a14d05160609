/*
 * Lays out the mapping window from tabs, a category sidebar, a search field, a monitor strip and a
 * list of action rows, and keeps them in step. The selected source, category and search text are
 * its state; changing one goes through refresh() or rebuildRows(), which filter the registry's
 * actions and hand the list new callbacks. Store changes come back through a subscription, so
 * removing a binding needs no redraw call of its own. listen() opens one capture sheet at a time.
 * Showing the window claims the input monitor, and release() closes the sheet and gives the
 * monitor back.
 */
#include "Views/Mapper/InputMapperView.h"

#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/LazyRowList.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/ActionRow.h"
#include "Views/Mapper/ActionSlot.h"
#include "Views/Mapper/CaptureSheet.h"
#include "Views/Mapper/MapperField.h"
#include "Views/Mapper/MonitorStrip.h"
#include "Views/Mapper/SidebarRow.h"
#include "Views/Mapper/TabButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {

constexpr int kSidebarWidth = 180;
constexpr int kGap = 8;

// tabBar() indexes this by position in kAllBindingSources, so the order here must match that list
// and no title may be missing.
const QStringList kTabTitles = {QStringLiteral("Keyboard"), QStringLiteral("Joystick"),
                                QStringLiteral("MIDI"), QStringLiteral("OSC")};

// A plain panel on an opaque grey.
QWidget* panel(double grey, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(grey, grey, grey));
    widget->setPalette(palette);
    return widget;
}

QVBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

std::string lowered(std::string text) {
    // Going through QString lowers letters beyond ASCII too, such as É, which a byte-wise pass
    // over UTF-8 would miss.
    return QString::fromStdString(text).toLower().toStdString();
}

} // namespace

InputMapperView::InputMapperView(ActionRegistry& registry, BindingStore& store,
                                 InputMonitor& monitor, QWidget* parent)
    : QWidget(parent), registry_(registry), store_(store), monitor_(monitor) {
    setMinimumSize(820, 540);
    QVBoxLayout* stack = column(this);
    stack->addWidget(tabBar());
    stack->addSpacing(kGap);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(sidebar());
    body->addSpacing(kGap);
    body->addWidget(mainColumn(), 1);
    stack->addLayout(body, 1);
    // Subscribed after the columns are built, since the callback uses count_ and list_.
    storeChanges_ = store_.bindings.subscribe([this](const auto&) {
        count_->setText(bindingCount());
        rebuildRows();
    });
    refresh();
}

InputMapperView::~InputMapperView() {
    // release() skips the sheet when the window is not watching, so closeSheet() runs as well; it
    // returns at once if the sheet is gone. Left to QWidget's child deletion, the sheet would
    // outlive this class's members.
    release();
    closeSheet();
}

QWidget* InputMapperView::tabBar() {
    QWidget* bar = panel(0.08, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (size_t i = 0; i < kAllBindingSources.size(); ++i) {
        const BindingSource source = kAllBindingSources[i];
        auto* tab = new TabButton(
            kTabTitles[int(i)], accent(source), false, [this, source] { selectSource(source); },
            bar);
        // refresh() pairs tab i with source i, so tabs are kept in the order of
        // kAllBindingSources.
        tabs_.push_back(tab);
        row->addWidget(tab);
    }
    return bar;
}

QWidget* InputMapperView::sidebar() {
    QWidget* side = panel(0.07, this);
    side->setFixedWidth(kSidebarWidth);
    QVBoxLayout* stack = column(side);
    auto addRow = [this](QLayout* into, QWidget* parent, const QString& title, int64_t count,
                         std::optional<ActionCategory> category) {
        auto* row = new SidebarRow(
            title, count, false, accent(selectedSource_),
            [this, category] { selectCategory(category); }, parent);
        // Both lists grow together: row i selects category i, and an empty category stands for
        // "All".
        sidebarRows_.push_back(row);
        rowCategories_.push_back(category);
        into->addWidget(row);
    };
    addRow(stack, side, QStringLiteral("All"), int64_t(registry_.allActions().size()),
           std::nullopt);
    stack->addSpacing(kGap);
    auto* scroll = new QScrollArea(side);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    QVBoxLayout* rows = column(list);
    for (ActionCategory category : kAllActionCategories) {
        const size_t count = registry_.actionsInCategory(category).size();
        if (count == 0) continue;
        addRow(rows, list, QString::fromStdString(std::string(rawValue(category))), int64_t(count),
               category);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    // setWidget() switches the widget's background filling on, so this has to come after it for
    // the panel's grey to show through.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(scroll, 1);
    return side;
}

QWidget* InputMapperView::mainColumn() {
    auto* main = new QWidget(this);
    QVBoxLayout* stack = column(main);
    stack->addWidget(toolbar());
    strip_ = new MonitorStrip(monitor_, selectedSource_, accent(selectedSource_), main);
    stack->addWidget(strip_);
    stack->addSpacing(kGap);
    QWidget* header = columnHeader();
    stack->addWidget(header);
    stack->addSpacing(kGap);
    list_ = new LazyRowList(
        new QWidget, [] { return new ActionSlot; }, main);
    list_->setMargins(0, 16);
    stack->addWidget(list_, 1);
    // The bar always takes its room, and the header leaves the same: the
    // header's columns stay over the rows' however long the list is.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QMargins margins = header->layout()->contentsMargins();
    margins.setRight(margins.right() + list_->verticalScrollBar()->sizeHint().width());
    header->layout()->setContentsMargins(margins);
    return main;
}

QWidget* InputMapperView::toolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    search_ = new MapperField(QStringLiteral("Search actions…"), accent(selectedSource_), bar);
    search_->setMaximumWidth(300);
    // Clearing the field in showEvent() comes through here as well, which keeps searchText_ equal
    // to the field.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text.toStdString();
        rebuildRows();
    });
    row->addWidget(search_, 1);
    row->addStretch(1);
    count_ = inputRoutingLabel(QString(), ToolkitStyle::caption(FontDesign::monospaced),
                               ToolkitStyle::secondary, bar);
    count_->setObjectName("count");
    row->addWidget(count_);
    return bar;
}

QWidget* InputMapperView::columnHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(ActionRow::kPadX, 6, ActionRow::kPadX, 6);
    row->setSpacing(ActionRow::kSpacing);
    QFont font = mapperFont(10, VXWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    // A width of 0 marks the cell that stretches. The unnamed last cell keeps a width of
    // kListenWidth free, so the bindings heading does not run on to the right edge.
    auto cell = [&](const QString& text, int width) {
        QLabel* label = inputRoutingLabel(text, font, ToolkitStyle::secondary, header);
        if (width > 0) label->setFixedWidth(width);
        row->addWidget(label, width > 0 ? 0 : 1);
    };
    cell(QStringLiteral("ACTION"), ActionRow::kNameWidth);
    cell(QStringLiteral("CATEGORY"), ActionRow::kCategoryWidth);
    cell(QStringLiteral("BINDINGS"), 0);
    cell(QString(), ActionRow::kListenWidth);
    return header;
}

void InputMapperView::selectSource(BindingSource source) {
    selectedSource_ = source;
    // A hidden window changes its selection without touching the monitor; showEvent() sets the
    // source when the watch begins.
    if (watching_) monitor_.monitoredSource = source;
    refresh();
}

void InputMapperView::selectCategory(std::optional<ActionCategory> category) {
    selectedCategory_ = category;
    for (size_t i = 0; i < sidebarRows_.size(); ++i)
        sidebarRows_[i]->setSelected(rowCategories_[i] == selectedCategory_);
    rebuildRows();
}

void InputMapperView::listen(const std::string& actionId) {
    if (sheet_) return;
    captureActionId_ = actionId;
    sheet_ = new CaptureSheet(registry_, store_, monitor_, selectedSource_, accent(selectedSource_),
                              actionId, this);
    // The sheet emits finished from its own code, so it is deleted later and not here. The lambda
    // keeps its own pointer, as sheet_ is emptied first, which also lets listen() open the next
    // one.
    connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_] {
        captureActionId_.reset();
        sheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet_->open();
}

std::vector<RegisteredAction> InputMapperView::filteredActions() const {
    std::vector<RegisteredAction> out;
    const std::string needle = lowered(searchText_);
    // Matches are moved out of the returned list, which holds only while allActions() returns a
    // copy and not the registry's own list.
    for (RegisteredAction& action : registry_.allActions()) {
        if (selectedCategory_ && action.category != *selectedCategory_) continue;
        // The search matches anywhere in the name or the id, whatever the case: "PLAY" finds an
        // action with the id "transport.play" even if its name differs.
        if (!needle.empty() && !lowered(action.name).contains(needle) &&
            !lowered(action.id).contains(needle))
            continue;
        out.push_back(std::move(action));
    }
    return out;
}

std::vector<InputBinding> InputMapperView::bindings(const RegisteredAction& action) const {
    std::vector<InputBinding> out;
    for (const InputBinding& binding : store_.bindings.get())
        if (binding.source == selectedSource_ && binding.actionId == action.id)
            out.push_back(binding);
    return out;
}

QString InputMapperView::bindingCount() const {
    const auto& list = store_.bindings.get();
    // Counts the source's bindings over all actions, whatever category or search is set, so the
    // number can exceed the bindings listed.
    const auto count = std::ranges::count_if(
        list, [this](const InputBinding& binding) { return binding.source == selectedSource_; });
    return QString::number(count) + QStringLiteral(" bindings");
}

void InputMapperView::refresh() {
    const QColor tint = accent(selectedSource_);
    for (size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i]->setActive(kAllBindingSources[i] == selectedSource_);
    for (size_t i = 0; i < sidebarRows_.size(); ++i) {
        sidebarRows_[i]->setAccent(tint);
        sidebarRows_[i]->setSelected(rowCategories_[i] == selectedCategory_);
    }
    search_->setAccent(tint);
    strip_->setSource(selectedSource_, tint);
    count_->setText(bindingCount());
    rebuildRows();
    // The window's own background carries the accent too, so it needs a repaint.
    update();
}

void InputMapperView::rebuildRows() {
    // The callbacks below read actions_ by index, so it is replaced before setItems() gives the
    // list its new count.
    actions_ = filteredActions();
    const QColor tint = accent(selectedSource_);
    // Copies tint, since the callbacks that hold this lambda can run after the method returns. The
    // stripe is part of the content: an action moved from index 3 to 4 by a new filter no longer
    // equals what its row showed, and so counts as changed.
    const auto content = [this, tint](int index) {
        const RegisteredAction& action = actions_[size_t(index)];
        return ActionSlot::Content{action.id,        action.name, action.category,
                                   bindings(action), tint,        index % 2 == 0};
    };
    // Every row is as high as one with a chip.
    const RegisteredAction probe{.id = "probe", .name = "Probe"};
    const InputBinding chip{.source = selectedSource_, .chord = std::vector<std::string>{"x"}};
    // A row with one sample chip is built and dropped just to measure it.
    const int rowHeight = ActionRow(
                              probe, {chip}, tint, true, false, [](const UUID&) {}, [] {})
                              .sizeHint()
                              .height();
    list_->setItems({
        .count = int(actions_.size()),
        .key = [this](int index) { return actions_[size_t(index)].id; },
        .height = LazyRowList::equalHeights(rowHeight),
        .shows =
            [content](const QWidget& row, int index) {
                return static_cast<const ActionSlot&>(row).content() == content(index);
            },
        .present =
            [this, content](QWidget& row, int index) {
                const RegisteredAction& action = actions_[size_t(index)];
                static_cast<ActionSlot&>(row).present(
                    action, content(index), [this](const UUID& id) { store_.remove(id); },
                    [this, id = action.id] { listen(id); });
            },
    });
}

void InputMapperView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.09f, 0.09f, 0.09f));
    QLinearGradient tint(rect().topLeft(), rect().bottomLeft());
    tint.setColorAt(0, VX::withOpacity(accent(selectedSource_), 0.04));
    tint.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), tint);
}

// A window shown again starts fresh: Keyboard, "All", no search.
void InputMapperView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || watching_) return;
    watching_ = true;
    selectedSource_ = BindingSource::keyboard;
    selectedCategory_.reset();
    captureActionId_.reset();
    // clear() emits textChanged if there was text and so rebuilds the rows at once; source and
    // category must be reset before it.
    search_->clear();
    monitor_.monitoredSource = selectedSource_;
    refresh();
}

// A minimised window keeps its watch; a closed one hands every source back.
void InputMapperView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) release();
}

void InputMapperView::closeSheet() {
    if (!sheet_) return;
    // reject() empties sheet_ through the finished handler, so the pointer is copied first. The
    // handler's deleteLater() is still pending at the delete below and is dropped with the object.
    CaptureSheet* sheet = sheet_;
    sheet->reject(); // clears captureActionId and sheet_
    // The sheet's capture view disarms the monitor as it goes.
    delete sheet;
}

void InputMapperView::release() {
    if (!std::exchange(watching_, false)) return;
    // Closing the sheet first lets its view disarm itself; the writes below then leave the monitor
    // empty whatever the sheet did.
    closeSheet();
    monitor_.monitoredSource = std::nullopt;
    monitor_.captureSource = std::nullopt;
    monitor_.pendingCapture = std::nullopt;
}

} // namespace kr
