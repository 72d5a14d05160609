#pragma once

#include <QString>
#include <filesystem>

namespace kr {

// A path Qt names, as the file system spells it.
std::filesystem::path localPath(const QString& path);

} // namespace kr
