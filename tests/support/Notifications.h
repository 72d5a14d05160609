#pragma once

#include "Platform/Queues/Subscription.h"

#include <memory>
#include <vector>

namespace kr::test {

// Counts the notifications of the observable properties it watches, for as
// long as it lives.
class Notifications {
public:
    template <class Property> const int& of(Property& property) {
        int& count = *counts_.emplace_back(std::make_unique<int>(0));
        tokens_.push_back(property.subscribe([&count](const auto&) { ++count; }));
        return count;
    }

private:
    std::vector<std::unique_ptr<int>> counts_;
    std::vector<Subscription> tokens_;
};

} // namespace kr::test
