#pragma once

#include "Platform/Queues/Subscription.h"
#include "Platform/Text/UUID.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLineEdit;

namespace kr {

class InputRoutingStore;
struct InputScene;

// "+ SCENE" and one chip per scene of the collection: a click recalls, a
// double-click renames in place (Return keeps the name, Escape drops it), the
// chip's menu overwrites, renames or deletes. The active chip is lit, with
// " •" while the live mix differs from it.
class InputScenesRow final : public QWidget {
public:
    explicit InputScenesRow(InputRoutingStore& store, QWidget* parent = nullptr);

    const std::optional<UUID>& renamingID() const { return renamingID_; }
    // The chips in scene order (the name field in place of the one renamed).
    std::vector<QWidget*> chips() const;
    void startRename(const InputScene& scene);

protected:
    // Shown again, the row starts without a rename.
    void hideEvent(QHideEvent* event) override;

private:
    class Chip;
    class NameField;

    void rebuild();
    void commitRename();
    void cancelRename();

    InputRoutingStore& store_;
    std::optional<UUID> renamingID_;
    QString renameText_;
    QWidget* strip_;
    QHBoxLayout* chipRow_;
    std::vector<QWidget*> chips_;
    std::vector<Subscription> watches_;
};

} // namespace kr
