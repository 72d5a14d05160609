#pragma once

#include <QFont>
#include <filesystem>

namespace kr::KorvalinFonts {

// The font files the app brings, in the order they are registered.
// The legacy brand face, also the stage's pixel font.
inline constexpr const char* kMicro5Family = "Micro 5";

inline constexpr const char* kFontFiles[] = {"Micro5-Regular.ttf", "CormorantGaramond-wght.ttf",
                                             "Finlandica.ttf"};

// Registers the font files for this process, once, from "<resources>/Fonts/"
// or else "<resources>/"; a missing or unreadable file prints its line and the
// app goes on with fallback faces.
void registerAll();

// One registration from a given resource folder (the app's, or a test's).
class Registration {
public:
    explicit Registration(std::filesystem::path resources) : resources_(std::move(resources)) {}
    void registerAll();

private:
    void registerFile(const char* fileName) const;

    std::filesystem::path resources_;
    bool didRegister_ = false;
};

// The display and the secondary face of the look chosen now.
QFont brand(double size);
QFont secondary(double size);

} // namespace kr::KorvalinFonts
