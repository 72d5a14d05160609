#pragma once

#include "KorvalinDesktopKit/VandrelCursorContext.h"

#include <QColor>
#include <QUuid>
#include <optional>
#include <utility>
#include <vector>

namespace kr {

// The marked areas under the pointer in one window, written as the pointer
// hovers them. Nobody is told of a write: the overlay reads it every tick.
class VandrelCursorContextStore {
public:
    struct Region {
        VandrelCursorContext context = VandrelCursorContext::idle;
        std::optional<QColor> tint;
        bool operator==(const Region&) const = default;
    };
    using Entry = std::pair<QUuid, Region>;

    void set(const QUuid& id, Region region);
    void remove(const QUuid& id);
    const std::vector<Entry>& regions() const { return regions_; }

    // The region with the highest context (the first of equals), if any.
    const Region* highest() const;

private:
    std::vector<Entry> regions_;
};

} // namespace kr
