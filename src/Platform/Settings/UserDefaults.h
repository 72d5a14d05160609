#pragma once

#include "Platform/Queues/Subscription.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kr {

// Small preferences under dotted keys ("inputRouting.scenes"), kept in one
// JSON file that is rewritten atomically on every change. Thread-safe.
// Readers of a key hear of every write of it on the main thread.
class UserDefaults {
public:
    using KeyHandler = std::function<void()>;

    explicit UserDefaults(std::filesystem::path file);

    // The user's defaults: defaults.json in the configuration folder, unless
    // other defaults were installed (tests); nullptr goes back to the user's.
    static UserDefaults& standard();
    static void installStandard(UserDefaults* defaults);

    const std::filesystem::path& file() const { return file_; }

    // The stored value, or nothing when the key is absent or of another type.
    template <class T> std::optional<T> get(const std::string& key) const {
        const auto stored = shared(key);
        if (!stored) return std::nullopt;
        try {
            return stored->get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    // The stored value itself, or null: a large one is neither copied nor
    // read under the lock. A later write of the key replaces it, not this.
    std::shared_ptr<const nlohmann::json> shared(const std::string& key) const;

    template <class T> void set(const std::string& key, const T& value) {
        setJSON(key, nlohmann::json(value));
    }
    void setJSON(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;
    // Whether the key holds exactly this value, compared where it is kept:
    // a large value is not copied.
    bool holds(const std::string& key, const nlohmann::json& value) const;

    // The handler runs on the main thread after each write or removal of the
    // key: at once when the write happens there, else posted to the main
    // queue. Subscribe and end subscriptions on the main thread.
    [[nodiscard]] Subscription subscribe(const std::string& key, KeyHandler handler);

private:
    struct Readers {
        std::mutex mutex;
        uint64_t nextId = 0;
        std::map<uint64_t, std::pair<std::string, std::shared_ptr<KeyHandler>>> handlers;
    };

    void load();
    void persist();
    void changed(const std::string& key);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    struct Stored {
        // Shared, so that a reader never holds the others up while it copies.
        std::shared_ptr<const nlohmann::json> value;
        // As the file lays it out; made at the first write after it changed.
        std::string text{};
    };

    std::map<std::string, Stored, std::less<>> values_;
    std::shared_ptr<Readers> readers_ = std::make_shared<Readers>();
};

} // namespace kr
