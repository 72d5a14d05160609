/*
 * Loads the bundled font files into Qt and builds the display and secondary fonts for the current
 * look. Registration has to come before the fonts are asked for by family name, or Qt substitutes
 * another face.
 */
#include "Theme/KorvalinFonts.h"

#include "Platform/Files/Paths.h"
#include "State/UIPrefKey.h"
#include "Theme/VX.h"

#include <QFontDatabase>
#include <cmath>
#include <cstdio>

namespace kr::KorvalinFonts {

void registerAll() {
    // The static object keeps its flag between calls, which makes repeated calls harmless.
    static Registration app(paths::resourcesDirectory());
    app.registerAll();
}

void Registration::registerAll() {
    if (didRegister_) return;
    // Set before the loop, so a file that fails is not tried again by this object.
    didRegister_ = true;
    for (const char* file : kFontFiles)
        registerFile(file);
}

void Registration::registerFile(const char* fileName) const {
    std::filesystem::path found;
    // The "Fonts" subfolder wins when both places hold the file; the error code keeps a failed
    // lookup from throwing.
    for (const auto& candidate : {resources_ / "Fonts" / fileName, resources_ / fileName}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        std::printf("KorvalinFonts: missing %s\n", fileName);
        return;
    }
    // Qt gives no reason when it cannot read a font.
    if (QFontDatabase::addApplicationFont(QString::fromStdString(found.string())) < 0)
        std::printf("KorvalinFonts: failed to register %s: %s\n", fileName,
                    "not a font file Qt can read");
}

namespace {

QFont named(const char* family, double size) {
    QFont font(family);
    VX::setFontSize(font, size);
    return font;
}

} // namespace

QFont brand(double size) {
    // Size 20 gives 40 in the legacy look and 22 otherwise; size 9 rounds to 10 and is raised to
    // 11.
    if (UIPrefKey::currentMode() == UIMode::legacy) return named(kMicro5Family, 2 * size);
    // std::round takes halves away from zero.
    return VX::textFont(std::max(std::round(1.1 * size), 11.0), VXWeight::semibold);
}

QFont secondary(double size) {
    if (UIPrefKey::currentMode() == UIMode::legacy) return named("Cormorant Garamond", size);
    return VX::textFont(std::max(size + 1, 11.0), VXWeight::regular);
}

} // namespace kr::KorvalinFonts
