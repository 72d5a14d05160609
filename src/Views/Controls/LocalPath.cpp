#include "Views/Controls/LocalPath.h"

#include <QFile>

namespace kr {

std::filesystem::path localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace kr
