/*
 * Converts a subscribe body to and from JSON and hashes it.
 */
#include "KorvalinStream/VXStreamSub.h"

#include "KorvalinStream/HashValues.h"
#include "KorvalinStream/JSONField.h"

#include <nlohmann/json.hpp>

namespace kr::VXStream {

void to_json(nlohmann::json& j, const Sub& sub) {
    // Replaces whatever j held, so it comes before the optional keys.
    j = nlohmann::json{{"an", sub.an}, {"dev", sub.dev}};
    JSONField::writeOptional(j, "app", sub.app);
    JSONField::writeOptional(j, "probe", sub.probe);
}

void from_json(const nlohmann::json& j, Sub& sub) {
    JSONField::readOptional(j, "app", sub.app);
    JSONField::read(j, "an", sub.an);
    JSONField::read(j, "dev", sub.dev);
    JSONField::readOptional(j, "probe", sub.probe);
}

} // namespace kr::VXStream

// Takes in the same four fields that operator== compares, so equal bodies get equal hashes.
size_t std::hash<kr::VXStream::Sub>::operator()(const kr::VXStream::Sub& sub) const noexcept {
    return kr::hashValues(sub.app, sub.an, sub.dev, sub.probe);
}
