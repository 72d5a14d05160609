#pragma once

#include <QDialog>
#include <nlohmann/json.hpp>

class QLabel;

namespace kr {

// The About sheet: name, one line on what it is, version and build, a credit,
// the web site and community links, and the key for the keyboard guide.
// Window-modal over its parent, 460 points wide; CLOSE or Escape closes it.
class KorvalinAboutView final : public QDialog {
public:
    // info: the build's own description ("CFBundleShortVersionString",
    // "CFBundleVersion"); anything else, or nothing, shows "—".
    explicit KorvalinAboutView(const nlohmann::json& info, QWidget* parent = nullptr);

    // "Version V · Build B".
    static QString versionLine(const nlohmann::json& info);
};

} // namespace kr
