/*
 * Pulls the MIDI lists out of a JSON parse as it runs. The callback tracks the current top-level
 * key and its open array, element() decodes each finished entry, take() hands a list over and
 * inFile() corrects the index in an error. append() is the writing side and uses none of this
 * state.
 */
#include "State/MIDIMappingLists.h"

#include "Platform/Text/JsonCoding.h"

#include <algorithm>

namespace kr {

namespace {

using Event = nlohmann::json::parse_event_t;

// A list's elements lie one level below the top-level object's members.
constexpr int kMemberDepth = 1;
constexpr int kElementDepth = 2;

} // namespace

MIDIMappingLists::MIDIMappingLists(std::vector<std::string_view> keys) {
    for (const std::string_view key : keys)
        lists_.push_back({key, {}, 0, std::nullopt});
}

bool MIDIMappingLists::operator()(int depth, Event event, nlohmann::json& parsed) {
    if (depth == kMemberDepth) {
        if (event == Event::key) {
            key_ = parsed.get<std::string>();
        } else if (event == Event::array_start) {
            // open_ can point into lists_ because the vector does not grow after the constructor.
            const auto list = std::ranges::find(lists_, key_, &List::key);
            // A key given twice: the last value counts, as in the tree.
            open_ = list == lists_.end() ? nullptr : &*list;
            if (open_) *open_ = {open_->key, {}, 0, std::nullopt};
        } else if (event == Event::array_end) {
            open_ = nullptr;
        }
        return true;
    }
    // An element is complete at its end event; returning true for its start and inner events lets
    // the parser build it whole first.
    const bool elementEnds =
        event == Event::object_end || event == Event::array_end || event == Event::value;
    if (!open_ || depth != kElementDepth || !elementEnds) return true;
    return element(*open_, parsed);
}

bool MIDIMappingLists::element(List& list, const nlohmann::json& value) {
    const size_t index = list.seen++;
    if (list.failedAt) return false; // the first failure is the one reported
    MIDIMapping mapping;
    try {
        jsonfields::decode(value, mapping);
    } catch (const jsonfields::FieldError&) {
        list.failedAt = index;
        // Kept in the tree, where it lands at index 0 because the list's other elements are
        // dropped.
        return true;
    }
    list.items.push_back(std::move(mapping));
    return false;
}

std::vector<MIDIMapping> MIDIMappingLists::take(std::string_view key) {
    const auto list = std::ranges::find(lists_, key, &List::key);
    // Moved out, so a second call for the same key returns an empty list.
    return list == lists_.end() ? std::vector<MIDIMapping>{} : std::move(list->items);
}

jsonfields::FieldError MIDIMappingLists::inFile(const jsonfields::FieldError& error) const {
    for (const List& list : lists_) {
        const std::string kept = std::string(list.key) + "[0]";
        const std::string& path = error.path();
        if (!list.failedAt || !path.starts_with(kept)) continue;
        // With failedAt at 7, a path starting with key[0] starts with key[7] instead and keeps its
        // remainder.
        return jsonfields::FieldError(std::string(list.key) + "[" + std::to_string(*list.failedAt) +
                                          "]" + path.substr(kept.size()),
                                      error.problem());
    }
    return error;
}

void MIDIMappingLists::append(std::string& text, const std::vector<MIDIMapping>& list) {
    if (list.empty()) {
        text += "[]";
        return;
    }
    text += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        // Four spaces indent an element by two levels; the closing bracket gets the two spaces of
        // its member.
        text += i == 0 ? "\n    " : ",\n    ";
        appendPrettyJson(text, nlohmann::json(list[i]), 2);
    }
    text += "\n  ]";
}

} // namespace kr
