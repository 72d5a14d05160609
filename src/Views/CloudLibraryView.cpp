/*
 * Keeps the library, the optional helpers and the send callback for the side panel, and draws
 * nothing of its own. The library is held by reference and must outlive the view.
 */
#include "Views/CloudLibraryView.h"

#include <utility>

namespace kr {

CloudLibraryView::CloudLibraryView(CloudLibrary& library, Actions* actions,
                                   SessionArchiver* archiver, SessionSnapshots* snapshots,
                                   std::function<void(const std::filesystem::path&)> onSendToKerfin,
                                   QWidget* parent)
    : QWidget(parent), library_(library), actions_(actions), archiver_(archiver),
      snapshots_(snapshots), onSendToKerfin_(std::move(onSendToKerfin)) {
}

} // namespace kr
