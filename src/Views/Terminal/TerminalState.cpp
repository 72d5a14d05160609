/*
 * Keeps the terminal's input line, log and history in observables. The arrow keys move
 * historyIndex through the history and copy the entry found into command; pushHistory puts the
 * index back to -1, so the next step up starts from the newest line.
 */
#include "Views/Terminal/TerminalState.h"

#include <QString>

namespace kr {

void TerminalState::append(std::string line) {
    output.mutate([&](std::vector<std::string>& lines) {
        lines.push_back(std::move(line));
        // Drops from the front, so the oldest lines go first.
        if (lines.size() > kMaxOutputLines)
            lines.erase(lines.begin(), lines.end() - kMaxOutputLines);
    });
}

void TerminalState::pushHistory(const std::string& line) {
    const auto& entries = history.get();
    if (!line.empty() && (entries.empty() || entries.back() != line))
        history.mutate([&](std::vector<std::string>& lines) { lines.push_back(line); });
    // Happens for empty and repeated lines too.
    historyIndex = -1;
}

void TerminalState::historyUp() {
    const auto& entries = history.get();
    if (entries.empty()) return;
    // With three entries the first step goes to index 2, then 1, then 0, where it stays.
    if (historyIndex == -1)
        historyIndex = static_cast<int64_t>(entries.size()) - 1;
    else if (historyIndex > 0)
        historyIndex = historyIndex - 1;
    command = entries[static_cast<size_t>(historyIndex.get())];
}

void TerminalState::historyDown() {
    if (historyIndex == -1) return;
    const auto& entries = history.get();
    const int64_t next = historyIndex + 1;
    // Stepping past the newest entry ends browsing and empties the line.
    if (next >= static_cast<int64_t>(entries.size())) {
        historyIndex = -1;
        command = "";
        return;
    }
    historyIndex = next;
    command = entries[static_cast<size_t>(next)];
}

void TerminalState::tabComplete(std::span<const TerminalCommand> commands) {
    // Only the typed text is lowered, so table names must be lower case: "ME" completes to
    // "meter_width ", while "m" lists two names and leaves the line as typed.
    const std::string prefix = QString::fromStdString(command).toLower().toStdString();
    if (prefix.empty()) return;
    std::vector<std::string> names;
    for (const auto& row : commands)
        if (row.name.starts_with(prefix)) names.push_back(row.name);
    if (names.empty()) return;
    if (names.size() == 1) {
        command = names.front() + " ";
        return;
    }
    std::string listing = names.front();
    for (size_t i = 1; i < names.size(); ++i)
        listing += "  " + names[i];
    append(std::move(listing));
}

} // namespace kr
