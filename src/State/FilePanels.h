#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kr {

// The save and open panels the exports ask the user with. Both return at
// once; `done` runs later on the main thread, once, with the chosen path, or
// with nothing when the user cancels. The application installs the desktop's
// panels; tests answer by hand.
class FilePanels {
public:
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FilePanels() = default;

    // One WAV file to write, proposing `suggestedName`.
    virtual void saveWAVFile(const std::string& suggestedName, Completion done) = 0;
    // One existing folder, with `message` telling what it is for.
    virtual void chooseFolder(const std::string& message, Completion done) = 0;
    // One existing file of any type.
    virtual void chooseFile(Completion done) = 0;
};

} // namespace kr
