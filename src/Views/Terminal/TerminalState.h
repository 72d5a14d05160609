#pragma once

#include "Platform/Queues/Observable.h"
#include "Views/Terminal/TerminalCommand.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kr {

// The view terminal's line being typed, its log, and the history of executed
// lines with the place the arrow keys browse it at. Main thread only.
class TerminalState {
public:
    static constexpr size_t kMaxOutputLines = 220;

    Observable<std::string> command{""};
    // Oldest first, the newest kMaxOutputLines only.
    Observable<std::vector<std::string>> output{{"Halcyx terminal", "type `ls`"}};
    Observable<std::vector<std::string>> history;
    // -1 while not browsing.
    Observable<int64_t> historyIndex{-1};

    void append(std::string line);
    // Keeps a non-empty line unless it repeats the newest entry; ends browsing.
    void pushHistory(const std::string& line);
    void historyUp();
    void historyDown();
    // Completes a prefix of one command name, or lists the names it starts.
    void tabComplete(std::span<const TerminalCommand> commands);
};

} // namespace kr
