#pragma once

#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace kr {

class KorvalinApp;
class SceneWindow;

// The application's windows by id: "korvalin" (the main window, opened at
// launch), the single windows "mixer", "kerfin", "view-terminal", "minimap",
// "fx-loops", "input-mapper", "au-plugins" and "shapes", made once and raised
// when asked again, and "au-plugin", one editor window per slot key, not kept
// once closed. Contents are built again when what they show appears (the
// command controller, the plug-in host, the bindings). Main thread only.
class WindowManager {
public:
    // One row of the scene table.
    struct Scene;

    explicit WindowManager(KorvalinApp& app);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    void open(const std::string& id, const std::optional<std::string>& value = std::nullopt);
    // The window of an id (an editor's by its slot key), when it exists.
    SceneWindow* window(const std::string& id,
                        const std::optional<std::string>& value = std::nullopt) const;

private:
    SceneWindow* make(const Scene& scene);
    SceneWindow* makeEditor(const std::optional<std::string>& slotKey);
    // The content as the scene shows it now.
    QWidget* content(const Scene& scene);
    void showInputMapper(SceneWindow& window);
    void showWhatsNew(SceneWindow& window);

    KorvalinApp& app_;
    std::map<std::string, std::unique_ptr<SceneWindow>> singles_;
    std::map<std::string, QPointer<SceneWindow>> editors_;
    bool mapperFrameRemembered_ = false;
};

} // namespace kr
