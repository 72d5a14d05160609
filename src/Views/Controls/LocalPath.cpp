/*
 * Carries paths between Qt and the file system as bytes, percent-encoded in the URL forms.
 */
#include "Views/Controls/LocalPath.h"

#include <QFile>

namespace kr {

std::filesystem::path localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QUrl fileUrl(const std::filesystem::path& path) {
    // A literal % in a name becomes %25 and so decodes back to itself; slashes stay as separators.
    return QUrl::fromEncoded("file://" +
                             QByteArray::fromStdString(path.string()).toPercentEncoding("/"));
}

std::filesystem::path localPath(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

} // namespace kr
