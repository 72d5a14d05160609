#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kr {

// What the build says of itself, as a JSON object: "CFBundleShortVersionString"
// (the release, e.g. "1.1.0") and "CFBundleVersion" (the build number).
const nlohmann::json& mainBundleInfo();

// The build number the manifests record: "CFBundleVersion" of the info when
// it is text, else "dev".
std::string bundleBuild(const nlohmann::json& info = mainBundleInfo());

} // namespace kr
