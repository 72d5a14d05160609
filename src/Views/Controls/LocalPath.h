#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>

namespace kr {

// A path Qt names, as the file system spells it.
std::filesystem::path localPath(const QString& path);

// A local file's URL and back, byte for byte: a name that is not UTF-8 travels
// percent-encoded, where a QString would have replaced its bad bytes.
QUrl fileUrl(const std::filesystem::path& path);
std::filesystem::path localPath(const QUrl& url);

} // namespace kr
