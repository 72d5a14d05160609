#pragma once

#include <QtCore/qnamespace.h>
#include <array>
#include <string_view>

class QMimeData;
class QString;

namespace kr {

class Actions;

// Files dropped onto the window or a track: the audio files among them are
// imported, one file onto the active track, several onto consecutive tracks,
// or all of them summed onto the active track while Shift is held.
namespace AudioDrop {

// Compared in lower case.
inline constexpr std::array<std::string_view, 8> kExtensions = {"wav", "aif",  "aiff", "mp3",
                                                                "m4a", "flac", "ogg",  "caf"};

bool isAudioFile(const QString& path);

// Whether a drag carries at least one local file, audio or not: the drops
// that handle() takes, and so the drags a drop target accepts.
bool carriesFiles(const QMimeData& data);

// True when the drop is taken: it carries at least one local file, audio or
// not. The imports run afterwards on the main queue; other files are skipped
// without a word. Nothing is imported without a controller. Main thread.
bool handle(const QMimeData& data, Qt::KeyboardModifiers modifiers, Actions* actions);

} // namespace AudioDrop

} // namespace kr
