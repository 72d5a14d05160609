#pragma once

#include <QWidget>
#include <memory>
#include <string>

namespace kr {

class AUContainerViewController;
class AUPluginHost;
class PluginUnit;

// The editor window's content for one slot ("inst0", "inFx3", ...): the unit
// loaded there when the content is built, with its editor, else "No plugin
// loaded". The host is not watched: the window shows what it found until its
// content is built again. The unit is kept while the content lives, so an
// unload or move meanwhile frees nothing under the editor.
class AUPluginWindowView final : public QWidget {
public:
    explicit AUPluginWindowView(std::string slotKey, AUPluginHost* pluginHost,
                                QWidget* parent = nullptr);
    ~AUPluginWindowView() override;

    // Null when no unit was found.
    AUContainerViewController* container() const { return container_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string slotKey_;
    std::shared_ptr<PluginUnit> unit_;
    AUContainerViewController* container_ = nullptr;
};

} // namespace kr
