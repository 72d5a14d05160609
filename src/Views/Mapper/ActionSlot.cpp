/*
 * Each call to present builds a new row from the content just stored, without comparing it to the
 * old; the slot fits that row to its own rectangle by hand, having no layout.
 */
#include "Views/Mapper/ActionSlot.h"

#include "Views/Mapper/ActionRow.h"

namespace kr {

void ActionSlot::present(const RegisteredAction& action, Content content,
                         std::function<void(const UUID&)> onRemove,
                         std::function<void()> onListen) {
    if (row_) {
        row_->hide();
        row_->deleteLater();
    }
    content_ = std::move(content);
    row_ = new ActionRow(action, content_.bindings, content_.tint, true, content_.zebra,
                         std::move(onRemove), std::move(onListen), this);
    row_->setGeometry(rect());
    row_->show();
}

void ActionSlot::resizeEvent(QResizeEvent*) {
    if (row_) row_->setGeometry(rect());
}

} // namespace kr
