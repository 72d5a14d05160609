#pragma once

#include <string>

class QWidget;

namespace kr {

class MainQueue;
class UserDefaults;

// Every window reopens where the user left it: under its name, the window's
// geometry is kept in the user defaults as base64 text under
// "windowFrame.<name>". It is restored once, now, and saved once the window
// has been still for half a second after a move or resize, when it closes
// and when the application quits (not on every step of a drag: each save
// rewrites the defaults file). Bytes that do not decode leave the window at
// its default size. Under Wayland the compositor places windows, so only the
// size returns.
void rememberWindowFrame(QWidget& window, const std::string& name);
// With the defaults and the queue whose timer waits for the window to be still.
void rememberWindowFrame(QWidget& window, const std::string& name, UserDefaults& defaults,
                         MainQueue& queue);

} // namespace kr
