#pragma once

#include <string>

class QWidget;

namespace kr {

class UserDefaults;

// Every window reopens where the user left it: under its name, the window's
// geometry is kept in the user defaults as base64 text under
// "windowFrame.<name>". It is restored once, now, and saved on every move,
// resize and close. Bytes that do not decode leave the window at its default
// size. Under Wayland the compositor places windows, so only the size returns.
void rememberWindowFrame(QWidget& window, const std::string& name);
void rememberWindowFrame(QWidget& window, const std::string& name, UserDefaults& defaults);

} // namespace kr
