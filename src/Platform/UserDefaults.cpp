/*
 * Keeps a JSON object in memory and mirrors it to one file. The constructor loads the file once;
 * after that, lookups are answered from memory. A change updates the object and rewrites the whole
 * file under the same mutex, so the writes follow the order of the changes.
 */
#include "Platform/UserDefaults.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kr {

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(paths::configDirectory() / "defaults.json");
    return defaults;
}

void UserDefaults::load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a syntax error gives a discarded value. That is no object, so it takes
    // the same path as valid JSON of another kind, such as an array.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Never silently replace what the user had: keep the damaged file aside.
    auto aside = file_;
    aside += ".corrupt";
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    std::printf("UserDefaults: %s is not valid JSON; kept it as %s and started empty\n",
                file_.c_str(), error ? "(could not move it)" : aside.c_str());
}

// The caller holds mutex_. A failed write is only printed, and the new value stays in memory.
void UserDefaults::persist() {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    if (auto written = writeFileAtomically(file_, values_.dump(2)); !written)
        std::printf("UserDefaults: %s\n", written.error().c_str());
}

void UserDefaults::setJSON(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    persist();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) persist();
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

} // namespace kr
