/*
 * Finds a plug-in's X11 editor, loads its library and embeds it in a host window. Opening passes
 * the editor a set of features and a write callback, which forwards control changes to the
 * instance; each idle call sends changed control outputs the other way. Closing undoes whatever
 * part of the opening was done, so it also serves failed opens and the destructor.
 */
#include "Platform/Plugins/LV2PluginEditor.h"

#include <X11/Xlib.h>
#include <cstring>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>

namespace kr {

namespace {

// lilv asks which UI types can sit in which containers: X11 only in X11.
unsigned int supportsUI(const char* containerType, const char* uiType) {
    // Zero means unsupported; lilv reads a higher number as support, so only an exact match of the
    // types passes.
    return std::strcmp(containerType, uiType) == 0 ? 1 : 0;
}

// lilv allocates the path, so it is copied and then released with lilv_free. A URI that does not
// parse as a file gives an empty string.
std::string filePath(const LilvNode* uri) {
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    std::string text = path ? path : "";
    lilv_free(path);
    return text;
}

// A window the editor closed meanwhile makes Xlib report an error, which by
// default ends the process; the query just fails instead.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

std::optional<LV2PluginEditor::UI> LV2PluginEditor::find(const LV2World& world,
                                                         std::string_view pluginUri) {
    const LilvPlugin* plugin = world.plugin(pluginUri);
    if (!plugin) return std::nullopt;
    const LilvUIs* uis = lilv_plugin_get_uis(plugin);
    std::optional<UI> found;
    LILV_FOREACH(uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        const LilvNode* type = nullptr;
        if (!lilv_ui_is_supported(ui, supportsUI, world.nodes().x11UI.get(), &type)) continue;
        // The strings are copied because the UI's nodes are not kept once the collection is freed
        // below.
        found = UI{lilv_node_as_uri(lilv_ui_get_uri(ui)), std::string(pluginUri),
                   filePath(lilv_ui_get_bundle_uri(ui)), filePath(lilv_ui_get_binary_uri(ui))};
        break;
    }
    lilv_uis_free(const_cast<LilvUIs*>(uis));
    return found;
}

// The told values start empty, so the first send reports every control output.
LV2PluginEditor::LV2PluginEditor(std::shared_ptr<LV2Instance> instance, UI ui)
    : instance_(std::move(instance)), ui_(std::move(ui)),
      toldOutputs_(instance_->controlOutputs().size()) {
}

LV2PluginEditor::~LV2PluginEditor() {
    close();
}

// An editor object opens at most once: opened_ stays set after a failure or a close, and further
// calls return false.
bool LV2PluginEditor::open(uint64_t parentWindowId) {
    if (opened_) return false;
    opened_ = true;
    if (instantiate(parentWindowId)) return true;
    close();
    return false;
}

bool LV2PluginEditor::instantiate(uint64_t parentWindowId) {
    // RTLD_NOW makes a library with unresolved functions fail here rather than in a later call;
    // RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
    library_ = dlopen(ui_.binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) return false;
    auto* entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
    if (!entry) return false;
    // The entry function returns null past its last descriptor, so descriptor_ ends up null when
    // no URI matches.
    for (uint32_t i = 0; (descriptor_ = entry(i)); ++i)
        if (descriptor_->URI && ui_.uri == descriptor_->URI) break;
    if (!descriptor_ || !descriptor_->instantiate) return false;

    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;

    LV2UridMap& urids = instance_->world()->urids();
    // The resize struct, the features and their list are members because the editor may keep the
    // pointers for as long as it lives.
    resize_ = {this, &LV2PluginEditor::resize};
    // The parent feature's data is the window ID itself, cast to a pointer, not the address of
    // one.
    features_ = {{
        {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parentWindowId))},
        {LV2_URID__map, urids.mapFeature()},
        {LV2_URID__unmap, urids.unmapFeature()},
        {LV2_INSTANCE_ACCESS_URI, instance_->handle()},
        {LV2_UI__resize, &resize_},
        {LV2_UI__idleInterface, nullptr},
    }};
    for (size_t i = 0; i < features_.size(); ++i)
        featureList_[i] = &features_[i];
    featureList_.back() = nullptr;

    LV2UI_Widget widget = nullptr;
    // The controller argument is this object, which write() casts back. For an X11 UI the widget
    // it fills in is a window ID.
    handle_ = descriptor_->instantiate(descriptor_, ui_.pluginUri.c_str(), ui_.bundlePath.c_str(),
                                       &LV2PluginEditor::write, this, &widget, featureList_.data());
    if (!handle_) return false;
    window_ = reinterpret_cast<uintptr_t>(widget);
    if (descriptor_->extension_data)
        idleInterface_ = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
    sendControlOutputs();
    return true;
}

EditorSize LV2PluginEditor::preferredSize() const {
    if (!handle_ || !display_ || window_ == 0) return {};
    // Error handlers are process-wide. Syncing first delivers errors of earlier requests to the
    // previous handler; the sync after the query makes sure its own errors arrive before that
    // handler returns.
    XSync(display_, False);
    auto* previous = XSetErrorHandler(ignoreXError);
    Window root;
    int x, y;
    unsigned int width = 0, height = 0, border, depth;
    const Status found =
        XGetGeometry(display_, window_, &root, &x, &y, &width, &height, &border, &depth);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!found) return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

// False tells the host the editor is finished: it is not open, or its idle call returned non-zero.
// An editor without an idle interface keeps returning true.
bool LV2PluginEditor::idle() {
    if (!handle_) return false;
    sendControlOutputs();
    return !idleInterface_ || idleInterface_->idle(handle_) == 0;
}

// Needs an open editor, since it uses descriptor_ unchecked; both callers have a handle by then.
void LV2PluginEditor::sendControlOutputs() {
    if (!descriptor_->port_event) return;
    const auto& ports = instance_->controlOutputs();
    for (size_t i = 0; i < ports.size(); ++i) {
        const float value = instance_->controlOutput(ports[i]);
        // An empty entry equals no value, so the first value is sent. After 0.5 was told, another
        // 0.5 is skipped, while a NaN is sent each time because it never equals itself.
        if (toldOutputs_[i] == value) continue;
        toldOutputs_[i] = value;
        descriptor_->port_event(handle_, ports[i], sizeof value, 0, &value);
    }
}

// The order matters: cleanup runs code from the library, and the descriptor and idle interface
// point into it, so it is unloaded last. Clearing each member makes a repeated call do nothing.
void LV2PluginEditor::close() {
    if (handle_ && descriptor_->cleanup) descriptor_->cleanup(handle_);
    handle_ = nullptr;
    descriptor_ = nullptr;
    idleInterface_ = nullptr;
    window_ = 0;
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    if (library_) dlclose(library_);
    library_ = nullptr;
}

void LV2PluginEditor::write(LV2UI_Controller controller, uint32_t port, uint32_t size,
                            uint32_t protocol, const void* buffer) {
    // Protocol 0 is a plain float for a control port; others are not hosted.
    if (protocol != 0 || size != sizeof(float)) return;
    // Copied bytewise because the buffer is untyped and its alignment is not known. The port is
    // left unchecked, as the render drops writes to unsuitable ones.
    float value;
    std::memcpy(&value, buffer, sizeof value);
    static_cast<LV2PluginEditor*>(controller)->instance_->writeControl(port, value);
}

// Returns 0, which means success to the editor, even when no size callback is set.
int LV2PluginEditor::resize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* editor = static_cast<LV2PluginEditor*>(handle);
    if (editor->sizeChange_) editor->sizeChange_({width, height});
    return 0;
}

} // namespace kr
