/*
 * Checks that the committed font files provide the families the theme asks for, and that a
 * registration reports files it cannot find or read. The second test lays out a resources folder
 * by hand and compares the printed text in full, so an extra or reordered line fails. Both need a
 * Qt application before they touch a font.
 */
#include "Theme/KorvalinFonts.h"

#include "Theme/VX.h"
#include "Views/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

namespace kr {
namespace {

namespace fs = std::filesystem;

const fs::path kCommitted = fs::path(test::resourcesDir()) / "Fonts";

std::string registerFrom(KorvalinFonts::Registration& registration) {
    testing::internal::CaptureStdout();
    registration.registerAll();
    return testing::internal::GetCapturedStdout();
}

TEST(KorvalinFonts, TheCommittedFilesProvideTheirFamilies) {
    test::qtApp();
    const std::pair<const char*, const char*> files[] = {
        {"Micro5-Regular.ttf", "Micro 5"},
        {"CormorantGaramond-wght.ttf", "Cormorant Garamond"},
        {"Finlandica.ttf", "Finlandica"},
    };
    for (const auto& [file, family] : files) {
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(kCommitted / file));
        // Qt returns -1 for a file it cannot load.
        ASSERT_GE(id, 0) << file;
        EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{family}) << file;
    }
    // QFontInfo tells which font Qt really picked, so a silent fallback to another family fails
    // here.
    EXPECT_EQ(QFontInfo(VX::textFont(12, VXWeight::regular)).family(), "Finlandica");
}

TEST(KorvalinFonts, LooksInFontsThenAtTheTopAndSaysWhatIsWrongOnce) {
    test::qtApp();
    test::TempDir resources;
    // One file goes into Fonts, one to the top and one is no font at all, so a single run covers
    // both places and a failure.
    fs::create_directory(resources / "Fonts");
    fs::copy_file(kCommitted / "Micro5-Regular.ttf", resources / "Micro5-Regular.ttf");
    fs::copy_file(kCommitted / "CormorantGaramond-wght.ttf",
                  resources / "Fonts/CormorantGaramond-wght.ttf");
    test::writeFile(resources / "Finlandica.ttf", "not a font\n");

    KorvalinFonts::Registration registration(resources.path());
    EXPECT_EQ(registerFrom(registration),
              "KorvalinFonts: failed to register Finlandica.ttf: not a font file Qt can read\n");
    // The broken file is still there, so the silence shows that the object remembers having run.
    EXPECT_EQ(registerFrom(registration), "") << "a second call does nothing";

    fs::remove(resources / "Micro5-Regular.ttf");
    // A new object is needed because the first one has already run. Micro5-Regular.ttf is now in
    // neither place.
    KorvalinFonts::Registration missing(resources.path());
    EXPECT_EQ(registerFrom(missing), "KorvalinFonts: missing Micro5-Regular.ttf\n"
                                     "KorvalinFonts: failed to register Finlandica.ttf: not a font "
                                     "file Qt can read\n");
}

} // namespace
} // namespace kr
