#pragma once

#include "Platform/Plugins/LV2Instance.h"
#include "Platform/Plugins/PluginEditor.h"

#include <array>
#include <lv2/ui/ui.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace kr {

// An LV2 plug-in's X11 editor (ui:X11UI) inside a native window of the host.
// Its library is opened on the main thread when the editor opens. Its control
// writes go through the instance's ring to the render; the instance's control
// outputs reach it on idle. It keeps the instance alive while it exists.
class LV2PluginEditor final : public PluginEditor {
public:
    // Where an X11 UI of a plug-in is.
    struct UI {
        std::string uri, pluginUri, bundlePath, binaryPath;
    };

    // The plug-in's first X11 UI, if it has one. Inside the world's lock.
    static std::optional<UI> find(const LV2World& world, std::string_view pluginUri);

    LV2PluginEditor(std::shared_ptr<LV2Instance> instance, UI ui);
    ~LV2PluginEditor() override;
    LV2PluginEditor(const LV2PluginEditor&) = delete;
    LV2PluginEditor& operator=(const LV2PluginEditor&) = delete;

    bool open(uint64_t parentWindowId) override;
    EditorSize preferredSize() const override;
    void onSizeChange(SizeChange change) override { sizeChange_ = std::move(change); }
    bool idle() override;
    void close() override;

private:
    bool instantiate(uint64_t parentWindowId);
    void sendControlOutputs();
    static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                      const void* buffer);
    static int resize(LV2UI_Feature_Handle handle, int width, int height);

    std::shared_ptr<LV2Instance> instance_;
    UI ui_;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    unsigned long window_ = 0;
    const LV2UI_Idle_Interface* idleInterface_ = nullptr;
    _XDisplay* display_ = nullptr;
    bool opened_ = false;
    SizeChange sizeChange_;
    // The output values the editor was last told, by position in controlOutputs().
    std::vector<std::optional<float>> toldOutputs_;
    LV2UI_Resize resize_{};
    std::array<LV2_Feature, 6> features_{};
    std::array<const LV2_Feature*, 7> featureList_{};
};

} // namespace kr
