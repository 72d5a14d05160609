/*
 * Parses the JSON text compiled into the program on first use, keeps the result for the whole
 * process and takes the build number from it.
 */
#include "Platform/Settings/BundleInfo.h"

#include "Platform/Settings/BundleInfoJson.h"

namespace kr {

const nlohmann::json& mainBundleInfo() {
    static const nlohmann::json info = nlohmann::json::parse(kBundleInfoJson);
    return info;
}

std::string bundleBuild(const nlohmann::json& info) {
    auto found = info.find("CFBundleVersion");
    if (found == info.end() || !found->is_string()) return "dev";
    return found->get<std::string>();
}

} // namespace kr
