#include "Audio/StreamSender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace kr {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URL as the relay takes it: no spaces, controls or characters a URL never
// holds, and a scheme (a letter, then letters, digits, "+", "-" or ".") before
// the first colon. The scheme, or nothing.
std::string_view urlScheme(std::string_view text) {
    constexpr std::string_view forbidden = " \"<>\\^`{|}";
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
            forbidden.find(c) != std::string_view::npos)
            return {};
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return {};
    const auto scheme = text.substr(0, colon);
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
    return valid ? scheme : std::string_view{};
}

// Whole frames, at least kMinChunkFrames; an absurd length is held at 2^31
// frames, more than any ring holds.
int64_t chunkFramesFor(int64_t chunkMs, double sampleRate) {
    const double frames = std::trunc(static_cast<double>(chunkMs) * sampleRate / 1000);
    return std::max(static_cast<int64_t>(std::min(frames, 2147483648.0)),
                    StreamSender::kMinChunkFrames);
}

} // namespace

std::unique_ptr<StreamSender> StreamSender::create(const Config& config, double sampleRate) {
    if (!config.enabled || !urlScheme(config.url).starts_with("http") || config.chunkMs < 1 ||
        config.ringMs < 1 || !(sampleRate > 0))
        return nullptr;
    return std::unique_ptr<StreamSender>(new StreamSender(config, sampleRate));
}

StreamSender::StreamSender(const Config& config, double sampleRate)
    : url_(config.url), apiKey_(config.apiKey), mode_(config.mode), sampleRate_(sampleRate),
      chunkFrames_(chunkFramesFor(config.chunkMs, sampleRate)),
      ring_(std::make_shared<RelayRing>(
          RelayRing::capacityFor(static_cast<double>(config.ringMs), sampleRate))) {
}

void StreamSender::start() {
    std::printf("stream: started → %s cap=%uf chunk=%lldf\n", url_.c_str(), ring_->capacityFrames(),
                static_cast<long long>(chunkFrames_));
    std::fflush(stdout);
}

} // namespace kr
