#pragma once

#include "Input/InputBinding.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Text/UUID.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The performer's bindings in order (the chord matcher takes the first match),
// kept in "bindings.json" beside "config.json". Every add and remove saves and
// then calls onChange, with which the application rebuilds its matchers. Main thread only.
class BindingStore {
public:
    static constexpr std::string_view kFileName = "bindings.json";
    // The user-defaults list of late factory bindings already offered; it
    // outlives the file, so each is offered once per user.
    static constexpr std::string_view kAdoptedLateDefaultsKey = "bindings.adoptedLateDefaults";

    // The file in the configuration folder.
    BindingStore();
    // The file in the given folder (tests).
    explicit BindingStore(const std::filesystem::path& folder);
    BindingStore(const BindingStore&) = delete;
    BindingStore& operator=(const BindingStore&) = delete;

    // An equal list stores without notifying.
    Observable<std::vector<InputBinding>> bindings;
    std::function<void()> onChange;

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // Writes the list atomically; a failure is printed. Calls no callback.
    void save();
    // Loads the file, or seeds the defaults when it is missing or does not
    // decode; returns true when it seeded. An existing file that is not used is
    // kept as "bindings.json.corrupt" ("bindings.json.corrupt 2" when that is
    // taken, and so on) before the defaults replace it. A loaded
    // list is brought up to date: chords spelled with shifted glyphs are
    // respelled, and factory bindings added since the user's first start are
    // offered once where their chord is free.
    bool loadOrSeed(const std::vector<InputBinding>& defaults);
    void add(InputBinding binding);
    // Drops every binding with this id; saves and reports even when none matched.
    void remove(const UUID& id);

    // The file's text and back. A bad entry fails the whole list.
    static std::expected<std::vector<InputBinding>, std::string> decode(std::string_view text);
    static std::expected<std::string, std::string> encode(const std::vector<InputBinding>& list);

private:
    bool seed(const std::vector<InputBinding>& defaults, bool replacesExistingFile);
    bool keepUnreadableFile();
    void changed();
    void migrateShiftedGlyphChords();
    void adoptLateDefaults();
    void markLateDefaultsAdopted();

    std::filesystem::path fileURL_;
};

} // namespace kr
