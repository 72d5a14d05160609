#pragma once

namespace kr {

// Ends text editing when the user clicks elsewhere in the window: on a left
// or right press outside the edited field (a spin or combo box counts as a
// whole), the window's focus is cleared and the keys go back to the key
// monitor. The click itself always goes on. Main thread.
namespace TextFocusRelease {

// Both idempotent.
void install();
void remove();
bool isInstalled();

} // namespace TextFocusRelease

} // namespace kr
