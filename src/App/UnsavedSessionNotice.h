#pragma once

#include <string>

namespace kr {

// After a quit whose session save failed, when the quit has closed the
// windows: a box of its own that says so, with the details. It waits until
// the user closes it, or until SIGTERM comes again (a quit by signal may have
// nobody watching); the quit goes on then.
void showUnsavedSessionNotice(const std::string& details);

// The box's title, by which a test finds it.
inline constexpr const char* kUnsavedSessionTitle = "Session Not Saved";

} // namespace kr
