/*
 * Parses the text settings of the virtual devices by their prefix, case-sensitively, into a signal
 * description or a path, or else into a message that says what was expected. It keeps no state and
 * does not look at the named file, so a wrong path is not noticed here.
 */
#include "Platform/Audio/VirtualAudioSettings.h"

#include <charconv>
#include <cmath>

namespace kr {

namespace {

constexpr float kToneAmplitude = 0.5f;
constexpr double kHighestTone = 20000;

std::string_view after(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : std::string_view{};
}

} // namespace

std::expected<VirtualInputSignal, std::string> parseVirtualInput(std::string_view text) {
    if (text == "silence") return VirtualInputSignal::silence();
    if (text.starts_with("tone:")) {
        const std::string_view number = after(text, "tone:");
        double hz = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), hz);
        // The end check refuses trailing text such as "tone:440Hz", where parsing stops at the
        // "H". NaN needs isfinite, since both range comparisons are false for it. 20000 passes, 0
        // does not.
        if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(hz) ||
            hz <= 0 || hz > kHighestTone)
            return std::unexpected("a tone needs a frequency from 0 to 20000 Hz");
        return VirtualInputSignal::tone(hz, kToneAmplitude);
    }
    // Four is the length of the prefix, so a bare "wav:" is an error instead of an empty path.
    if (text.starts_with("wav:") && text.size() > 4)
        return VirtualInputSignal::wav(std::filesystem::path(after(text, "wav:")));
    return std::unexpected("expected silence, tone:<Hz> or wav:<file>");
}

std::expected<std::filesystem::path, std::string> parseVirtualOutput(std::string_view text) {
    if (text.starts_with("wav:") && text.size() > 4)
        return std::filesystem::path(after(text, "wav:"));
    return std::unexpected("expected wav:<file>");
}

} // namespace kr
