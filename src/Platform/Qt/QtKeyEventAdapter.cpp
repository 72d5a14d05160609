/*
 * Translates Qt key events into KeyEventInfo values, using xkbcommon to learn what a key gives
 * without modifiers. The constructor loads a keymap and then filters the application's events, so
 * that a layout change loads it anew. For each event, info() looks up the key number and the
 * modifier flags, then adds characters unless the key is itself a modifier. Those characters come
 * from the keymap when there is a scan code, and from a US layout rule otherwise.
 */
#include "Platform/Qt/QtKeyEventAdapter.h"

#include "Platform/Input/ShiftedGlyphBaseKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <array>
#include <utility>
#include <xkbcommon/xkbcommon.h>
#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xkbcommon/xkbcommon-x11.h>
#endif

namespace kr {

namespace {

// clang-format off
constexpr std::array<std::pair<int, uint16_t>, 21> kNumberedKeys = {{
    {Qt::Key_Return, 36}, {Qt::Key_Tab, 48}, {Qt::Key_Backtab, 48}, {Qt::Key_Backspace, 51},
    {Qt::Key_Escape, 53},
    {Qt::Key_F1, 122}, {Qt::Key_F2, 120},  {Qt::Key_F3, 99},   {Qt::Key_F4, 118},
    {Qt::Key_F5, 96},  {Qt::Key_F6, 97},   {Qt::Key_F7, 98},   {Qt::Key_F8, 100},
    {Qt::Key_F9, 101}, {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111},
    {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
}};

// Keys that only change the held modifiers; those without a flag (caps lock,
// group switch) change none that chords know.
constexpr std::array<std::pair<int, uint64_t>, 12> kModifierKeys = {{
    {Qt::Key_Control, KeyEventInfo::kCommand},
    {Qt::Key_Meta, KeyEventInfo::kControl},
    {Qt::Key_Super_L, KeyEventInfo::kControl}, {Qt::Key_Super_R, KeyEventInfo::kControl},
    {Qt::Key_Alt, KeyEventInfo::kOption},
    {Qt::Key_Shift, KeyEventInfo::kShift},
    {Qt::Key_AltGr, 0}, {Qt::Key_Mode_switch, 0}, {Qt::Key_CapsLock, 0}, {Qt::Key_NumLock, 0},
    {Qt::Key_Hyper_L, 0}, {Qt::Key_Hyper_R, 0},
}};

// Pairs Qt's held modifiers with the same flags as kModifierKeys; the two tables must agree, or a
// key would set one flag when pressed and another while held.
constexpr std::array<std::pair<Qt::KeyboardModifier, uint64_t>, 4> kModifierFlags = {{
    {Qt::ControlModifier, KeyEventInfo::kCommand}, {Qt::MetaModifier, KeyEventInfo::kControl},
    {Qt::AltModifier, KeyEventInfo::kOption},      {Qt::ShiftModifier, KeyEventInfo::kShift},
}};
// clang-format on

template <class Table>
std::optional<typename Table::value_type::second_type> lookUp(const Table& table, int key) {
    // A key that is missing gives nullopt, which differs from a key listed with flag 0: caps lock
    // still counts as a modifier change.
    const auto* found = std::ranges::find(table, key, &Table::value_type::first);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// One unprintable code point empties the whole result. Text holding U+0001, as Ctrl+A can produce,
// becomes an empty string.
std::string printable(const QString& text) {
    const auto codePoints = text.toUcs4();
    if (!std::ranges::all_of(codePoints, [](char32_t c) { return QChar::isPrint(c); })) return {};
    return text.toStdString();
}

uint64_t modifierFlags(const QKeyEvent& event, std::optional<uint64_t> modifierKeyFlag) {
    uint64_t flags = 0;
    for (const auto& [modifier, flag] : kModifierFlags)
        if (event.modifiers() & modifier) flags |= flag;
    // Qt reports the modifiers held before the event; a modifier key's own
    // flag is on from its press and off from its release.
    if (modifierKeyFlag) {
        // Pressing Ctrl while Shift is held takes Shift from the loop and adds command here.
        // Releasing it clears command even though the event still lists Ctrl as held. A flag of 0
        // changes nothing either way.
        if (event.type() == QEvent::KeyPress)
            flags |= *modifierKeyFlag;
        else
            flags &= ~*modifierKeyFlag;
    }
    return flags;
}

// Without a scan code: the key's unshifted character on a US layout.
std::string unshiftedCharacter(int key) {
    if (key == Qt::Key_Space) return " ";
    // Qt numbers letter keys by their capitals, so Key_C becomes "c" whether or not Shift is held.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
    // Within this range Qt's key codes equal ASCII. Keys such as Escape lie far above it and must
    // be turned away before the narrowing to char.
    if (key < 0x21 || key > 0x7e) return {};
    const std::string character(1, char(key));
    if (auto base = baseKeyOfShiftedGlyph(character)) return std::string(*base);
    // A character that is no shifted glyph is kept only if the table names it as a base key or it
    // is a digit; anything else gives an empty string.
    const bool isBaseKey =
        std::ranges::find(shiftedGlyphBaseKeys, std::string_view(character),
                          &std::pair<std::string_view, std::string_view>::second) !=
        shiftedGlyphBaseKeys.end();
    return isBaseKey || (key >= Qt::Key_0 && key <= Qt::Key_9) ? character : std::string();
}

} // namespace

void QtKeyEventAdapter::XkbUnref::operator()(xkb_context* context) const {
    xkb_context_unref(context);
}

void QtKeyEventAdapter::XkbUnref::operator()(xkb_keymap* keymap) const {
    xkb_keymap_unref(keymap);
}

// The context must exist before loadKeymap, which builds the keymap in it. A filter on the
// application object sees events sent to other objects too, so no window has to forward layout
// changes.
QtKeyEventAdapter::QtKeyEventAdapter() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    loadKeymap();
    QCoreApplication::instance()->installEventFilter(this);
}

QtKeyEventAdapter::~QtKeyEventAdapter() = default;

KeyEventInfo QtKeyEventAdapter::info(const QKeyEvent& event) const {
    const auto modifierKeyFlag = lookUp(kModifierKeys, event.key());
    KeyEventInfo info{.keyCode = lookUp(kNumberedKeys, event.key()),
                      .modifierFlags = modifierFlags(event, modifierKeyFlag),
                      .isModifierChange = modifierKeyFlag.has_value(),
                      .isAutoRepeat = event.isAutoRepeat(),
                      .timestamp = event.timestamp()};
    // A modifier key types nothing, so both character fields keep their defaults.
    if (info.isModifierChange) return info;
    // A scan code of 0 means that Qt has no native code for the event, as with synthesized ones,
    // so only the Qt key is left to go by.
    info.charactersWithNoModifier = event.nativeScanCode() == 0 ? unshiftedCharacter(event.key())
                                                                : charactersWithNoModifier(event);
    info.charactersIgnoringModifiers = printable(event.text());
    return info;
}

bool QtKeyEventAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyboardLayoutChange) loadKeymap();
    // The event is only observed: the base class returns false, so it still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void QtKeyEventAdapter::loadKeymap() {
    // Both fields are cleared first, so an early return or a failed load leaves no old layout
    // behind.
    keymap_.reset();
    fromX11Server_ = false;
    if (!context_) return;
#if QT_CONFIG(xcb)
    // The offscreen platform answers as X11 too, without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
        const bool hasXkb = xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        // xkbcommon answers -1 when it finds no core keyboard. A missing XKB extension is given
        // the same value, so both cases go on to the default keymap below.
        const int32_t device = hasXkb ? xkb_x11_get_core_keyboard_device_id(connection) : -1;
        if (device != -1)
            keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), connection, device,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS));
        // The group bits are meaningful only with the server's own keymap, so the flag stays false
        // for the default one.
        fromX11Server_ = keymap_ != nullptr;
    }
#endif
    if (!keymap_)
        keymap_.reset(
            xkb_keymap_new_from_names(context_.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::string QtKeyEventAdapter::charactersWithNoModifier(const QKeyEvent& event) const {
    if (!keymap_) return {};
    const xkb_keycode_t key = event.nativeScanCode();
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), key);
    // A key that the keymap does not know has no layouts, and the modulo below would then divide
    // by zero.
    if (layouts == 0) return {};
    // An X server reports the active layout (its group) in bits 13 and 14 of the event's state.
    const xkb_layout_index_t group = fromX11Server_ ? (event.nativeModifiers() >> 13) & 3 : 0;
    const xkb_keysym_t* syms = nullptr;
    // Level 0 is the key without Shift. A key can have fewer layouts than the keyboard, so the
    // group wraps: state 0x2000 gives group 1, which on a key with one layout becomes 1 % 1 = 0.
    // If the key has several symbols there, the first is used.
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), key, group % layouts, 0, &syms) < 1)
        return {};
    char utf8[8] = {};
    // The result is 0 for a symbol without a character, such as an arrow key, and negative when
    // the buffer is too small. Control characters do get through, Return for one, and printable()
    // then removes them.
    if (xkb_keysym_to_utf8(syms[0], utf8, sizeof utf8) <= 0) return {};
    return printable(QString::fromUtf8(utf8));
}

} // namespace kr
