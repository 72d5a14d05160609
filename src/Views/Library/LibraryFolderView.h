#pragma once

#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kr {

class Actions;
class FilePanels;

// The library's folders tab: remembered folders (absolute paths kept in the
// user defaults), the audio files directly in the folder browsed last, and
// a file imported without remembering anything. A chosen file goes to the
// active track.
class LibraryFolderView final : public QWidget {
public:
    static constexpr const char* kKey = "library.folderBookmarks";

    // Without panels the view opens the desktop's own dialogs.
    explicit LibraryFolderView(Actions* actions, FilePanels* panels = nullptr,
                               QWidget* parent = nullptr);
    ~LibraryFolderView() override;

    const std::vector<std::filesystem::path>& folders() const { return folders_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }
    const std::string& error() const { return error_; }

    // The remembered folders as stored; anything but an array of path texts counts as none.
    void load();
    // The listed audio files directly in the folder, in the order a file browser shows.
    void browse(const std::filesystem::path& folder);
    // Asks for one folder (remembered once, then browsed) or one file (imported).
    void choose(bool folder);
    // Loads a listed file into the active track.
    void chooseFile(const std::filesystem::path& file);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void keep(const std::filesystem::path& folder);
    void setError(std::string error);
    // The buttons of the well, afresh.
    void rebuildList();

    Actions* actions_;
    std::unique_ptr<FilePanels> ownPanels_;
    FilePanels* panels_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> files_;
    std::string error_;
    QLabel* errorLine_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
};

} // namespace kr
