#pragma once

namespace kr {

// A width and a height in points.
struct KRSize {
    double width = 0;
    double height = 0;

    bool operator==(const KRSize&) const = default;
};

} // namespace kr
