/*
 * Turns a file drop into an import: local audio files are collected during the event, and the
 * import itself is posted to the main queue.
 */
#include "Views/AudioDrop.h"

#include "Platform/MainQueue.h"
#include "State/Actions.h"
#include "Views/LocalPath.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace kr::AudioDrop {

bool isAudioFile(const QString& path) {
    // Only the part after the last dot counts, so "take.wav.zip" is tested as "zip".
    const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
    return std::ranges::find(kExtensions, suffix) != kExtensions.end();
}

bool handle(const QMimeData& data, Qt::KeyboardModifiers modifiers, Actions* actions) {
    const bool layered = modifiers.testFlag(Qt::ShiftModifier);
    bool anyFile = false;
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        // Set before the audio test, so a drop holding just a text file is still taken.
        anyFile = true;
        const QString path = url.toLocalFile();
        if (isAudioFile(path)) files.push_back(localPath(path));
    }
    if (!anyFile) return false;
    if (files.empty() || !actions) return true;
    // The list moves into the task, but the actions pointer is copied and must still be valid when
    // the task runs.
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
