#pragma once

#include <string>

namespace kr {

// One row of the terminal's command table: what "ls" lists and Tab completes.
struct TerminalCommand {
    std::string name;
    std::string usage;
    std::string desc;
};

} // namespace kr
