#pragma once

#include "Input/InputBinding.h"

#include <string>
#include <utility>
#include <vector>

namespace kr {

// A keyboard binding of `chord` to `action` in `context`.
inline InputBinding keys(std::string action, std::vector<std::string> chord,
                         std::string context = "global") {
    return {.source = BindingSource::keyboard,
            .actionId = std::move(action),
            .context = std::move(context),
            .chord = std::move(chord)};
}

} // namespace kr
