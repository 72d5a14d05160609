#pragma once

#include <QWidget>
#include <string>

namespace kr {

class AUPluginHost;

// The editor window of the plug-in in one slot ("inst0", "inFx3", ...). Empty for now: it keeps
// what it will show.
class AUPluginWindowView final : public QWidget {
public:
    explicit AUPluginWindowView(std::string slotKey, AUPluginHost* pluginHost,
                                QWidget* parent = nullptr);

private:
    std::string slotKey_;
    AUPluginHost* pluginHost_;
};

} // namespace kr
