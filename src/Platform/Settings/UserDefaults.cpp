/*
 * Keeps the preferences in a map that the constructor fills from the file and that serves the
 * reads. A write swaps in a new entry and rewrites the whole file under mutex_, then lets the lock
 * go and tells the key's subscribers. These live in a separate Readers record with its own mutex,
 * so subscriptions can refer to it weakly. When the disk write fails, the new value stays in
 * memory and goes out with the next write.
 */
#include "Platform/Settings/UserDefaults.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/JsonCoding.h"
#include "Platform/Text/PrintOnce.h"

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

namespace kr {

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

namespace {
std::atomic<UserDefaults*> installedStandard{nullptr};
}

UserDefaults& UserDefaults::standard() {
    if (UserDefaults* installed = installedStandard.load(std::memory_order_acquire))
        return *installed;
    static UserDefaults defaults(paths::configDirectory() / "defaults.json");
    return defaults;
}

// The pointer is not owned: the installed object must outlive its use. A DefaultsValue binds its
// reference when it is built, so installing others later does not redirect it.
void UserDefaults::installStandard(UserDefaults* defaults) {
    installedStandard.store(defaults, std::memory_order_release);
}

void UserDefaults::load() {
    std::error_code error;
    // The link itself is examined, not its target: a dangling link still counts as a file that is
    // there and goes on to the read, instead of passing for a first start.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return;
    std::string problem;
    try {
        const auto text = readWholeFile(file_, kRecordFileLimit);
        if (!text) {
            problem = text.error();
        } else {
            auto parsed = nlohmann::json::parse(*text);
            if (parsed.is_object()) {
                for (auto item = parsed.begin(); item != parsed.end(); ++item)
                    values_.emplace(item.key(), Stored{std::make_shared<const nlohmann::json>(
                                                    std::move(*item))});
                return;
            }
            problem = file_.string() + " holds no JSON object";
        }
    } catch (const std::exception& failure) { // a parse error, or out of memory
        problem = file_.string() + " does not decode: " + failure.what();
    }
    // Never silently replace what the user had: keep the file aside, and an
    // earlier kept one too.
    const auto aside = moveToNumberedName(file_, file_.filename().string() + ".corrupt");
    const std::string kept =
        aside ? "kept it as " + aside->string() : "could not keep it: " + aside.error();
    std::printf("UserDefaults: %s; %s and started on defaults\n", problem.c_str(), kept.c_str());
}

void UserDefaults::persist() {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    // The whole store as one object, laid out as the JSON library lays it.
    // Each value is laid out once: a user may keep megabytes under one key.
    size_t size = 2;
    for (auto& [key, stored] : values_) {
        if (stored.text.empty()) appendPrettyJson(stored.text, *stored.value, 1);
        // The 8 covers two quotes, the colon and space, and the four characters of ",\n  ". Key
        // "a" holding 1 gives 2 + 1 + 1 + 8 = 12, the exact length of the finished text; only
        // escapes in a key make it longer.
        size += key.size() + stored.text.size() + 8;
    }
    std::string text = "{";
    text.reserve(size);
    const char* before = "\n  ";
    for (const auto& [key, stored] : values_) {
        text += std::exchange(before, ",\n  ");
        // Dumping the key as a JSON string adds its quotes and escapes.
        text += nlohmann::json(key).dump() + ": ";
        text += stored.text;
    }
    text += values_.empty() ? "}" : "\n}";
    if (auto written = writeFileAtomically(file_, text); !written)
        printOnce("UserDefaults: " + written.error());
}

void UserDefaults::setJSON(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        // The fresh entry has an empty text, which makes persist() lay out this value again while
        // the other keys reuse theirs.
        values_[key] = Stored{std::make_shared<const nlohmann::json>(std::move(value))};
        persist();
    }
    // Must come after the lock is released: on the main thread the handlers run inside this call,
    // and one that reads the key back locks mutex_ again.
    changed(key);
}

void UserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // Removing an absent key neither rewrites the file nor notifies anyone.
        if (values_.erase(key) == 0) return;
        persist();
    }
    changed(key);
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

bool UserDefaults::holds(const std::string& key, const nlohmann::json& value) const {
    const auto stored = shared(key);
    return stored && *stored == value;
}

std::shared_ptr<const nlohmann::json> UserDefaults::shared(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : found->second.value;
}

Subscription UserDefaults::subscribe(const std::string& key, KeyHandler handler) {
    std::lock_guard lock(readers_->mutex);
    const uint64_t id = readers_->nextId++;
    readers_->handlers.emplace(id,
                               std::pair(key, std::make_shared<KeyHandler>(std::move(handler))));
    // A subscription may outlive these defaults; ending it then finds no Readers and does nothing.
    std::weak_ptr<Readers> weak = readers_;
    return Subscription([weak, id] {
        if (auto readers = weak.lock()) {
            std::lock_guard lock(readers->mutex);
            readers->handlers.erase(id);
        }
    });
}

void UserDefaults::changed(const std::string& key) {
    // Handlers are collected first and called without the readers' lock, so a handler may itself
    // subscribe or end a subscription.
    std::vector<std::weak_ptr<KeyHandler>> handlers;
    {
        std::lock_guard lock(readers_->mutex);
        for (auto& [id, entry] : readers_->handlers)
            if (entry.first == key) handlers.push_back(entry.second);
    }
    if (handlers.empty()) return;
    // A reader that ended before its turn is not called.
    auto deliver = [handlers = std::move(handlers)] {
        for (auto& weak : handlers)
            if (auto handler = weak.lock()) (*handler)();
    };
    MainQueue& main = MainQueue::main();
    if (main.isMainThread())
        deliver();
    else
        main.post(std::move(deliver));
}

} // namespace kr
