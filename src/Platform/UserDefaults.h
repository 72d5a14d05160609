#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kr {

// Small preferences under dotted keys ("inputRouting.scenes"), kept in one
// JSON file that is rewritten atomically on every change. Thread-safe.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);

    // The user's defaults: defaults.json in the configuration folder.
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    // The stored value, or nothing when the key is absent or of another type.
    template <class T> std::optional<T> get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        try {
            return found->get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }

    template <class T> void set(const std::string& key, const T& value) {
        setJSON(key, nlohmann::json(value));
    }
    void setJSON(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;

private:
    void load();
    void persist();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

} // namespace kr
