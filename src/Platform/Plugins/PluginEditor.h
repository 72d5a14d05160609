#pragma once

#include <cstdint>
#include <functional>

namespace kr {

// A size in the editor's own pixels; 0 x 0 when it has none.
struct EditorSize {
    int width = 0;
    int height = 0;
    bool operator==(const EditorSize&) const = default;
};

// A plug-in's own editor, shown inside a native window of the host. Main
// thread only.
class PluginEditor {
public:
    using SizeChange = std::function<void(EditorSize)>;

    virtual ~PluginEditor() = default;

    // Makes the editor a child of the native window `parentWindowId`; false,
    // and nothing shown, when it cannot be made.
    virtual bool open(uint64_t parentWindowId) = 0;
    // The size of the editor's window once open, else 0 x 0.
    virtual EditorSize preferredSize() const = 0;
    // Receives each size the editor asks for after it opened, as asked (a
    // side may be 0 or negative).
    virtual void onSizeChange(SizeChange change) = 0;
    // Lets the editor handle its events and hear the plug-in's outputs; false
    // once it wants to close.
    virtual bool idle() = 0;
    // Takes the editor down; it cannot be opened again.
    virtual void close() = 0;
};

} // namespace kr
