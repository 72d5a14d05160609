/*
 * Keeps the binding list in memory in step with its JSON file. Loading ends in one of two ways: a
 * decoded file replaces the list and then passes through two upgrade steps, or the defaults are
 * installed after an existing file has been moved aside. Edits change the list, save it and then
 * call onChange; loading a good file does not call onChange. The record of which late defaults
 * were offered lives in the user defaults, apart from the file, and both paths update it.
 */
#include "Input/BindingStore.h"

#include "Input/InputChordMap.h"
#include "Input/InputLog.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Input/ShiftedGlyphBaseKeys.h"
#include "Platform/Settings/UserDefaults.h"
#include "State/JsonFields.h"
#include "State/KorvalinConfig.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

namespace kr {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Only a file that surely is not there: a folder that cannot be looked into
// may still hold the user's bindings.
bool isMissing(const fs::path& file) {
    // A failed lookup also makes exists return false, so the error code has to be checked as well.
    std::error_code error;
    return !fs::exists(file, error) && !error;
}

void reportWriteFailed(const std::string& error) {
    printInputLine("BindingStore: write failed: " + error);
}

// Factory keyboard bindings added after the first release, offered once per user.
struct LateDefault {
    // Stored in the user defaults once the row was offered. A changed id counts as a new row and
    // is offered again.
    std::string id;
    std::vector<std::string> chord;
    std::string actionId;
    std::string context;
};

const std::vector<LateDefault>& lateDefaults() {
    static const std::vector<LateDefault> rows = {
        {"2026-09-25.library-l", {"l"}, "window_library", "main"},
        {"2026-09-25.strip-b", {"b"}, "transport_strip_toggle", "main"},
        {"2026-09-25.routing-cmd-shift-r", {"cmd", "shift", "r"}, "input_routing_toggle", "main"},
        {"2026-09-25.routing-global", {"cmd", "shift", "r"}, "input_routing_toggle", "global"},
        {"2026-09-25.session-new-cmd-n", {"cmd", "n"}, "session_save_new", "main"},
    };
    return rows;
}

// A binding without a chord is treated as having an empty one.
std::vector<std::string> normalizedChord(const InputBinding& binding) {
    return InputChordMap::normalize(binding.chord.value_or(std::vector<std::string>{}));
}

// Both parts are needed: "shift" with "!" counts, "!" alone does not.
bool hasShiftedGlyph(const InputBinding& binding) {
    if (binding.source != BindingSource::keyboard || !binding.chord) return false;
    const auto& chord = *binding.chord;
    return std::ranges::find(chord, "shift") != chord.end() &&
           std::ranges::any_of(chord, [](const std::string& key) {
               return baseKeyOfShiftedGlyph(key).has_value();
           });
}

// Context, action and normalised chord: two bindings with one signature are the same binding.
std::vector<std::string> signature(const InputBinding& binding) {
    // Context and action take the first two places and the keys follow, so chords of different
    // lengths cannot be confused with them.
    std::vector<std::string> parts = {binding.context, binding.actionId};
    std::ranges::move(normalizedChord(binding), std::back_inserter(parts));
    return parts;
}

InputBinding respelled(InputBinding binding) {
    // The chord is read unchecked: call this only for a binding that passed hasShiftedGlyph. The
    // id and the other fields are carried over, as only the chord of the copy changes.
    for (auto& key : *binding.chord)
        if (auto base = baseKeyOfShiftedGlyph(key)) key = std::string(*base);
    binding.chord = InputChordMap::normalize(std::move(*binding.chord));
    return binding;
}

} // namespace

BindingStore::BindingStore() : BindingStore(KorvalinConfig::bundleResourceDir()) {
}

BindingStore::BindingStore(const fs::path& folder) : fileURL_(folder / kFileName) {
}

void BindingStore::save() {
    // Encoding comes first, so a list that cannot be encoded leaves the file on disk as it was.
    auto text = encode(bindings.get());
    if (!text) return reportWriteFailed(text.error());
    if (auto written = writeFileAtomically(fileURL_, *text); !written)
        reportWriteFailed(written.error());
}

bool BindingStore::loadOrSeed(const std::vector<InputBinding>& defaults) {
    auto contents = readWholeFile(fileURL_);
    // A file that exists but cannot be read is passed on as one to keep, and so is one whose
    // existence cannot be determined.
    if (!contents) return seed(defaults, !isMissing(fileURL_));
    auto decoded = decode(*contents);
    if (!decoded) {
        printInputLine("BindingStore: decode failed, falling back to defaults: " + decoded.error());
        return seed(defaults, true);
    }
    bindings = std::move(*decoded);
    // Respelling runs before adoption, so that the search for a free chord compares chords in
    // today's spelling.
    migrateShiftedGlyphChords();
    adoptLateDefaults();
    return false;
}

void BindingStore::add(InputBinding binding) {
    bindings.mutate([&](auto& list) { list.push_back(std::move(binding)); });
    changed();
}

void BindingStore::remove(const UUID& id) {
    // Filters a copy and assigns it in one go, so observers of the list never see it half
    // filtered.
    auto kept = bindings.get();
    std::erase_if(kept, [&](const InputBinding& binding) { return binding.id == id; });
    bindings = std::move(kept);
    changed();
}

bool BindingStore::seed(const std::vector<InputBinding>& defaults, bool replacesExistingFile) {
    bindings = defaults;
    // If the old file cannot be moved aside, the save is skipped so that it is not overwritten
    // here. The defaults still apply in memory, and onChange still runs.
    if (!replacesExistingFile || keepUnreadableFile()) save();
    if (onChange) onChange();
    markLateDefaultsAdopted();
    return true;
}

// One unknown source written by a newer build would otherwise cost the user
// every binding: the file the defaults replace is kept beside them.
bool BindingStore::keepUnreadableFile() {
    // Numbered, so that a second bad file never replaces the first one's copy.
    const auto kept = moveToNumberedName(fileURL_, fileURL_.filename().string() + ".corrupt");
    if (!kept) {
        reportWriteFailed("could not keep the unreadable file: " + kept.error());
        return false;
    }
    printInputLine("BindingStore: kept unreadable file as " + kept->filename().string());
    return true;
}

void BindingStore::changed() {
    save();
    if (onChange) onChange();
}

// Keys are named unshifted now (shift, 1); older files may spell shift, !.
void BindingStore::migrateShiftedGlyphChords() {
    // This refers to the live list, so the result is built separately and assigned only after the
    // loop. The early return avoids a write when there is nothing to respell.
    const auto& list = bindings.get();
    if (std::ranges::none_of(list, hasShiftedGlyph)) return;
    // A first pass over the whole list collects the keyboard bindings already spelled correctly. A
    // respelled binding is thus dropped even if its twin comes later: shift, ! becomes shift, 1
    // and yields to an existing shift, 1 for the same action and context.
    std::set<std::vector<std::string>> taken;
    for (const auto& binding : list)
        if (binding.source == BindingSource::keyboard && !hasShiftedGlyph(binding))
            taken.insert(signature(binding));
    std::vector<InputBinding> migrated;
    for (const auto& binding : list) {
        if (!hasShiftedGlyph(binding)) {
            migrated.push_back(binding);
            continue;
        }
        auto rewritten = respelled(binding);
        // The insert also catches two old spellings that become equal; the first one stays. Kept
        // bindings hold their place, which matters because the first match wins.
        if (taken.insert(signature(rewritten)).second) migrated.push_back(std::move(rewritten));
    }
    bindings = std::move(migrated);
    save();
}

// The global rows go first, so a chord they take is a conflict for the rest.
void BindingStore::adoptLateDefaults() {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string key(kAdoptedLateDefaultsKey);
    const auto stored =
        defaults.get<std::vector<std::string>>(key).value_or(std::vector<std::string>{});
    std::set<std::string> adopted(stored.begin(), stored.end());
    std::vector<const LateDefault*> ordered;
    for (bool global : {true, false})
        for (const auto& row : lateDefaults())
            if ((row.context == "global") == global) ordered.push_back(&row);

    bool added = false;
    for (const LateDefault* row : ordered) {
        // The id is recorded before the chord is checked, so a row refused because of a conflict
        // is not offered again later.
        if (!adopted.insert(row->id).second) continue;
        const auto chord = InputChordMap::normalize(row->chord);
        // A row conflicts with bindings in its own context and with global ones. With cmd, shift,
        // r free, the global routing row is added first; the main row then finds that chord taken
        // and is skipped. A main binding does not block a global row.
        const bool taken = std::ranges::any_of(bindings.get(), [&](const InputBinding& binding) {
            return binding.source == BindingSource::keyboard &&
                   (binding.context == row->context || binding.context == "global") &&
                   normalizedChord(binding) == chord;
        });
        if (taken) continue;
        bindings.mutate([&](auto& list) {
            list.push_back({.source = BindingSource::keyboard,
                            .actionId = row->actionId,
                            .context = row->context,
                            .chord = row->chord});
        });
        added = true;
    }
    // The set started from the stored ids, so ids that are no longer in the table are kept.
    defaults.set(key, std::vector<std::string>(adopted.begin(), adopted.end()));
    if (added) save();
}

// A seeded list already holds every late default.
void BindingStore::markLateDefaultsAdopted() {
    // Without this record the next load would offer the rows again and could bring back a binding
    // the user has removed since.
    std::vector<std::string> ids;
    for (const auto& row : lateDefaults())
        ids.push_back(row.id);
    UserDefaults::standard().set(std::string(kAdoptedLateDefaultsKey), ids);
}

std::expected<std::vector<InputBinding>, std::string> BindingStore::decode(std::string_view text) {
    Json parsed;
    try {
        parsed = Json::parse(text);
    } catch (const Json::exception& error) {
        return std::unexpected(jsonfields::libraryMessage(error));
    }
    if (!parsed.is_array()) return std::unexpected("the file does not hold a list of bindings");
    // Filled locally, so a bad entry returns an error and leaves the store's current list alone.
    std::vector<InputBinding> list;
    try {
        jsonfields::decode(parsed, list);
    } catch (const jsonfields::FieldError& error) {
        return std::unexpected(error.what());
    }
    return list;
}

std::expected<std::string, std::string>
BindingStore::encode(const std::vector<InputBinding>& list) {
    // Failures come back as text instead of exceptions. Besides field errors, dump itself throws
    // on strings that are not valid UTF-8.
    try {
        // Objects keep their keys sorted, so every entry lists them in ascending order.
        return jsonfields::encode(list).dump(2);
    } catch (const jsonfields::FieldError& error) {
        return std::unexpected(error.what());
    } catch (const Json::exception& error) {
        return std::unexpected(jsonfields::libraryMessage(error));
    }
}

} // namespace kr
