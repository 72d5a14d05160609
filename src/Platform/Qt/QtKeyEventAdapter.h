#pragma once

#include "Platform/Input/KeyEventInfo.h"

#include <QObject>
#include <memory>

class QKeyEvent;
struct xkb_context;
struct xkb_keymap;

namespace kr {

// Reads Qt's key events as the key naming expects them. The characters a key
// gives with no modifier come from its scan code in the active layout: on X11
// the server's keymap, elsewhere the default keymap names (XKB_DEFAULT_LAYOUT
// and friends). The keymap is read again when the keyboard layout changes.
// Ctrl reads as command and Super as control, so chords keep their meaning
// with the keys under the same fingers. Make it on the main thread once the
// application object exists.
class QtKeyEventAdapter final : public QObject {
public:
    QtKeyEventAdapter();
    ~QtKeyEventAdapter() override;

    KeyEventInfo info(const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct XkbUnref {
        void operator()(xkb_context* context) const;
        void operator()(xkb_keymap* keymap) const;
    };

    void loadKeymap();
    std::string charactersWithNoModifier(const QKeyEvent& event) const;

    std::unique_ptr<xkb_context, XkbUnref> context_;
    std::unique_ptr<xkb_keymap, XkbUnref> keymap_;
    bool fromX11Server_ = false;
};

} // namespace kr
