#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kr {

// The onboarding model: tracks of steps, each step a title and one line.
namespace VXTraining {

struct Step {
    std::string id;
    std::string title;
    std::string line;

    bool operator==(const Step&) const = default;
};

// Its steps in the order they are taken.
struct Track {
    std::string id;
    std::string title;
    std::vector<Step> steps;

    bool operator==(const Track&) const = default;
};

} // namespace VXTraining

} // namespace kr

template <> struct std::hash<kr::VXTraining::Step> {
    size_t operator()(const kr::VXTraining::Step& step) const noexcept;
};

// The id, the title, the number of steps, then each step's fields in order.
template <> struct std::hash<kr::VXTraining::Track> {
    size_t operator()(const kr::VXTraining::Track& track) const noexcept;
};
