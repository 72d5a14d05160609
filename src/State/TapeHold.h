#pragma once

#include <memory>
#include <string_view>
#include <utility>

namespace kr {

// Keeps the tapes still while an export reads them in the background: while
// any hold is on, the commands that would write a tape are refused. Copies
// share one hold, which ends when the last copy is destroyed or released, on
// whatever thread that happens. A default-made hold holds nothing.
class TapeHold {
public:
    // What a refused archive or snapshot operation shows while a hold is on.
    static constexpr std::string_view kRefusalText = "EXPORT IN PROGRESS";

    TapeHold() = default;

    // This copy lets go.
    void release() { token_.reset(); }

private:
    friend class TapeExports;
    explicit TapeHold(std::shared_ptr<void> token) : token_(std::move(token)) {}

    std::shared_ptr<void> token_;
};

} // namespace kr
