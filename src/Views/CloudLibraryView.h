#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>

namespace kr {

class Actions;
class CloudLibrary;
class SessionArchiver;
class SessionSnapshots;

// The library side panel; onSendToKerfin loads a file into the sampler. Empty for now: it keeps
// what it will show.
class CloudLibraryView final : public QWidget {
public:
    explicit CloudLibraryView(CloudLibrary& library, Actions* actions = nullptr,
                              SessionArchiver* archiver = nullptr,
                              SessionSnapshots* snapshots = nullptr,
                              std::function<void(const std::filesystem::path&)> onSendToKerfin = {},
                              QWidget* parent = nullptr);

private:
    CloudLibrary& library_;
    Actions* actions_;
    SessionArchiver* archiver_;
    SessionSnapshots* snapshots_;
    std::function<void(const std::filesystem::path&)> onSendToKerfin_;
};

} // namespace kr
