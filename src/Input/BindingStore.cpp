#include "Input/BindingStore.h"

#include "Input/InputLog.h"
#include "Platform/AtomicFile.h"
#include "Platform/ReadFile.h"
#include "State/JsonFields.h"
#include "State/KorvalinConfig.h"

#include <system_error>

namespace kr {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kCorruptSuffix = ".corrupt";

// Only a file that surely is not there: a folder that cannot be looked into
// may still hold the user's bindings.
bool isMissing(const fs::path& file) {
    std::error_code error;
    return !fs::exists(file, error) && !error;
}

void reportWriteFailed(const std::string& error) {
    printInputLine("BindingStore: write failed: " + error);
}

} // namespace

BindingStore::BindingStore() : BindingStore(KorvalinConfig::bundleResourceDir()) {
}

BindingStore::BindingStore(const fs::path& folder) : fileURL_(folder / kFileName) {
}

void BindingStore::save() {
    auto text = encode(bindings.get());
    if (!text) return reportWriteFailed(text.error());
    if (auto written = writeFileAtomically(fileURL_, *text); !written)
        reportWriteFailed(written.error());
}

bool BindingStore::loadOrSeed(const std::vector<InputBinding>& defaults) {
    auto contents = readWholeFile(fileURL_);
    if (!contents) return seed(defaults, !isMissing(fileURL_));
    auto decoded = decode(*contents);
    if (!decoded) {
        printInputLine("BindingStore: decode failed, falling back to defaults: " + decoded.error());
        return seed(defaults, true);
    }
    bindings = std::move(*decoded);
    return false;
}

void BindingStore::add(InputBinding binding) {
    bindings.mutate([&](auto& list) { list.push_back(std::move(binding)); });
    changed();
}

void BindingStore::remove(const UUID& id) {
    auto kept = bindings.get();
    std::erase_if(kept, [&](const InputBinding& binding) { return binding.id == id; });
    bindings = std::move(kept);
    changed();
}

bool BindingStore::seed(const std::vector<InputBinding>& defaults, bool replacesExistingFile) {
    bindings = defaults;
    if (!replacesExistingFile || keepUnreadableFile()) save();
    if (onChange) onChange();
    return true;
}

// One unknown source written by a newer build would otherwise cost the user
// every binding: the file the defaults replace is kept beside them.
bool BindingStore::keepUnreadableFile() {
    auto kept = fileURL_;
    kept += kCorruptSuffix;
    std::error_code error;
    fs::rename(fileURL_, kept, error);
    if (error) {
        reportWriteFailed("could not keep the unreadable file as " + kept.filename().string() +
                          ": " + error.message());
        return false;
    }
    printInputLine("BindingStore: kept unreadable file as " + kept.filename().string());
    return true;
}

void BindingStore::changed() {
    save();
    if (onChange) onChange();
}

std::expected<std::vector<InputBinding>, std::string> BindingStore::decode(std::string_view text) {
    Json parsed;
    try {
        parsed = Json::parse(text);
    } catch (const Json::exception& error) {
        return std::unexpected(jsonfields::libraryMessage(error));
    }
    if (!parsed.is_array()) return std::unexpected("the file does not hold a list of bindings");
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
