#pragma once

#include "State/JsonFields.h"
#include "State/MIDIMapping.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The configuration's MIDI mapping lists, which a user may fill with a million
// entries: as a JSON tree, an entry takes about ten times its text. They are
// decoded while the file is parsed, one entry at a time, and written straight
// into the file's text.
class MIDIMappingLists {
public:
    // The top-level keys whose lists are read.
    explicit MIDIMappingLists(std::vector<std::string_view> keys);

    // The parser's callback. Each element of a top-level list named by a key
    // is decoded into that list and left out of the tree, except the first
    // that does not decode: it stays as the list's only element, so that
    // decoding the tree reports it in its field's turn.
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed);

    // The list read under the key; empty when there was none.
    std::vector<MIDIMapping> take(std::string_view key);
    // An error of the tree's decoding, naming a failed element by its index in the file.
    jsonfields::FieldError inFile(const jsonfields::FieldError& error) const;

    // Appends the list as dump(2) writes the value of a top-level member.
    static void append(std::string& text, const std::vector<MIDIMapping>& list);

private:
    struct List {
        std::string_view key;
        std::vector<MIDIMapping> items;
        size_t seen = 0;
        std::optional<size_t> failedAt;
    };

    bool element(List& list, const nlohmann::json& value);

    std::vector<List> lists_;
    std::string key_;      // the last top-level key
    List* open_ = nullptr; // the list being read
};

} // namespace kr
