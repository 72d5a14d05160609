#pragma once

#include "Input/ActionCategory.h"
#include "Input/BindingSource.h"
#include "Input/InputBinding.h"
#include "Input/RegisteredAction.h"
#include "Platform/Queues/Subscription.h"

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace kr {

class ActionRegistry;
class BindingStore;
class CaptureSheet;
class InputMonitor;
class LazyRowList;
class MapperField;
class MonitorStrip;
class SidebarRow;
class TabButton;

// The input-mapping window's content: one source's bindings of every action,
// filtered by category and search text, with removable chips and a capture
// sheet per action. While shown, the selected source is the input monitor's
// watched source; closing the window hands every source back.
class InputMapperView final : public QWidget {
public:
    explicit InputMapperView(ActionRegistry& registry, BindingStore& store, InputMonitor& monitor,
                             QWidget* parent = nullptr);
    ~InputMapperView() override;

    BindingSource selectedSource() const { return selectedSource_; }
    const std::optional<ActionCategory>& selectedCategory() const { return selectedCategory_; }
    const std::string& searchText() const { return searchText_; }
    const std::optional<std::string>& captureActionId() const { return captureActionId_; }

    void selectSource(BindingSource source);
    void selectCategory(std::optional<ActionCategory> category);
    // Opens the capture sheet for the action.
    void listen(const std::string& actionId);

    std::vector<RegisteredAction> filteredActions() const;
    std::vector<InputBinding> bindings(const RegisteredAction& action) const;
    QString bindingCount() const;

    CaptureSheet* sheet() const { return sheet_; }
    MapperField& searchField() const { return *search_; }
    LazyRowList& actionList() const { return *list_; }
    const std::vector<TabButton*>& tabs() const { return tabs_; }
    const std::vector<SidebarRow*>& sidebarRows() const { return sidebarRows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* tabBar();
    QWidget* sidebar();
    QWidget* mainColumn();
    QWidget* toolbar();
    QWidget* columnHeader();
    void refresh();
    void rebuildRows();
    void closeSheet();
    void release();

    ActionRegistry& registry_;
    BindingStore& store_;
    InputMonitor& monitor_;

    BindingSource selectedSource_ = BindingSource::keyboard;
    std::optional<ActionCategory> selectedCategory_;
    std::string searchText_;
    std::optional<std::string> captureActionId_;
    bool watching_ = false;
    // The actions the list shows, filtered.
    std::vector<RegisteredAction> actions_;

    std::vector<TabButton*> tabs_;
    std::vector<SidebarRow*> sidebarRows_;
    std::vector<std::optional<ActionCategory>> rowCategories_;
    MapperField* search_ = nullptr;
    QLabel* count_ = nullptr;
    MonitorStrip* strip_ = nullptr;
    LazyRowList* list_ = nullptr;
    CaptureSheet* sheet_ = nullptr;
    Subscription storeChanges_;
};

} // namespace kr
