/*
 * Decides whether a drop carries local files, picks out the audio files and posts their import to
 * the main queue. The acceptance test is shared with drag targets, so a drag that is accepted is
 * also a drop that is taken.
 */
#include "Views/Controls/AudioDrop.h"

#include "Platform/Queues/MainQueue.h"
#include "State/Actions.h"
#include "Views/Controls/LocalPath.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace kr::AudioDrop {

// Judges by name alone and never opens the file: "Take.WAV" passes, a name without a suffix does
// not.
bool isAudioFile(const QString& path) {
    const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
    return std::ranges::find(kExtensions, suffix) != kExtensions.end();
}

bool carriesFiles(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    return std::ranges::any_of(urls, [](const QUrl& url) { return url.isLocalFile(); });
}

bool handle(const QMimeData& data, Qt::KeyboardModifiers modifiers, Actions* actions) {
    // Returning false leaves the drop to the caller; past this point it counts as taken even if
    // nothing is imported.
    if (!carriesFiles(data)) return false;
    const bool layered = modifiers.testFlag(Qt::ShiftModifier);
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile() && isAudioFile(url.toLocalFile())) files.push_back(localPath(url));
    }
    if (files.empty() || !actions) return true;
    // Runs after the drop event has returned, so it owns its file list and does not touch the mime
    // data. Shift is tested before the count, so a single file with Shift held also takes the
    // layered path.
    MainQueue::main().post([actions, layered, files = std::move(files)] {
        if (layered)
            actions->importFilesLayered(files);
        else if (files.size() == 1)
            actions->importFile(files.front());
        else
            actions->importFiles(files);
    });
    return true;
}

} // namespace kr::AudioDrop
