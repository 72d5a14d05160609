#include "Library/LibrarySpectrum.h"

#include "Audio/AudioBlockReader.h"
#include "Library/RealFFT.h"
#include "Library/SpectrumBand.h"
#include "Platform/Text/JsonCoding.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

namespace kr {

namespace {

constexpr int64_t kBlock = kSpectrumFFTLength;
constexpr double kSilence = 1e-12; // a loudest cell at or below this: all zeros
constexpr double kFloor = 1e-6;    // relative power of -60 dB, mapped to 0
constexpr double kRangeDecibels = 60;

// Periodic Hann window: the block repeats with the transform's period.
std::vector<float> hannWindow() {
    std::vector<float> window(kBlock);
    for (int64_t n = 0; n < kBlock; ++n)
        window[n] = static_cast<float>(0.5 * (1 - std::cos(2 * std::numbers::pi * n / kBlock)));
    return window;
}

// The first frame of a column's block: columns are centred evenly from the
// first frame to the last, and each block starts half a block before its centre.
int64_t blockStart(int64_t column, int64_t columns, int64_t length) {
    const double last = static_cast<double>(std::max<int64_t>(columns, 2) - 1);
    const double centre = static_cast<double>(column) / last * static_cast<double>(length - 1);
    const int64_t start = static_cast<int64_t>(centre) - kBlock / 2;
    return std::clamp<int64_t>(start, 0, length - 1);
}

// Transforms one channel's block (zero-padded past its end) and adds, per band,
// the power of the band's loudest bin, shared among `channels`, to the column's
// cells: a cell ends up as the mean of the channels' peaks.
void addBandPeaks(RealFFT& fft, std::span<const float> window, std::span<const float> samples,
                  std::span<const SpectrumBand> bands, int channels, std::span<float> cells) {
    std::span<float> input = fft.input();
    std::ranges::fill(input, 0.0f);
    std::ranges::transform(samples, window.first(samples.size()), input.begin(), std::multiplies{});
    fft.transform();
    const auto bins = fft.output();
    for (size_t b = 0; b < bands.size(); ++b) {
        float peak = 0;
        for (int64_t k = bands[b].lo; k < bands[b].hi; ++k)
            peak = std::max(peak, std::norm(bins[k]));
        cells[b] += peak / static_cast<float>(channels);
    }
}

// Maps powers onto a 60 dB window below the loudest cell: 1 at the loudest,
// 0 at -60 dB and below, and all 0 when the file is silent. A non-finite
// power (only from absurdly loud samples) comes out as 0.
void normalise(std::vector<float>& cells) {
    const float loudest = cells.empty() ? 0 : *std::ranges::max_element(cells);
    if (!(loudest > kSilence)) {
        std::ranges::fill(cells, 0.0f);
        return;
    }
    for (float& cell : cells) {
        const double relative = std::max(static_cast<double>(cell) / loudest, kFloor);
        const double level = (10 * std::log10(relative) + kRangeDecibels) / kRangeDecibels;
        cell = level > 0 ? static_cast<float>(std::min(level, 1.0)) : 0.0f;
    }
}

// The cells of every column, before normalising; a read error ends it.
std::expected<std::vector<float>, LibrarySpectrumError>
measureColumns(AudioBlockReader& reader, RealFFT& fft, int64_t columns, int64_t bands) {
    std::vector<float> cells(static_cast<size_t>(columns * bands));
    const std::vector<float> window = hannWindow();
    const std::vector<SpectrumBand> bandBins = spectrumBands(reader.sampleRate(), bands);
    const int64_t length = reader.lengthFrames();
    const int channels = reader.channelCount();
    for (int64_t c = 0; c < columns; ++c) {
        auto read = reader.readBlock(blockStart(c, columns, length));
        if (!read) return std::unexpected(LibrarySpectrumError::unreadable(read.error()));
        const std::span<float> column =
            std::span(cells).subspan(static_cast<size_t>(c * bands), static_cast<size_t>(bands));
        for (int ch = 0; ch < channels; ++ch)
            addBandPeaks(fft, window, reader.channel(ch), bandBins, channels, column);
    }
    return cells;
}

} // namespace

std::expected<LibrarySpectrum, LibrarySpectrumError>
LibrarySpectrum::analyze(const std::filesystem::path& url, int64_t columns, int64_t bands) {
    auto reader = AudioBlockReader::open(url, kBlock);
    if (!reader) return std::unexpected(LibrarySpectrumError::unreadable(reader.error()));
    int64_t cellCount = 0;
    if (reader->lengthFrames() < 1 || columns < 1 || bands < 1 ||
        __builtin_mul_overflow(columns, bands, &cellCount))
        return std::unexpected(LibrarySpectrumError::corruptFile());
    auto fft = RealFFT::create(kBlock);
    if (!fft) return std::unexpected(LibrarySpectrumError::corruptFile());

    // A grid too large for memory is refused like a buffer that cannot be made.
    std::expected<std::vector<float>, LibrarySpectrumError> cells;
    try {
        cells = measureColumns(*reader, *fft, columns, bands);
    } catch (const std::bad_alloc&) {
        return std::unexpected(LibrarySpectrumError::corruptFile());
    } catch (const std::length_error&) {
        return std::unexpected(LibrarySpectrumError::corruptFile());
    }
    if (!cells) return std::unexpected(cells.error());
    normalise(*cells);
    return LibrarySpectrum{.columns = columns, .bands = bands, .energy = std::move(*cells)};
}

bool LibrarySpectrum::isUsable(int64_t expectedColumns, int64_t expectedBands) const {
    return columns == expectedColumns && bands == expectedBands &&
           static_cast<int64_t>(energy.size()) == columns * bands &&
           std::ranges::all_of(energy, [](float v) { return v >= 0 && v <= 1; });
}

void to_json(nlohmann::json& j, const LibrarySpectrum& spectrum) {
    j = nlohmann::json{
        {"columns", spectrum.columns}, {"bands", spectrum.bands}, {"energy", spectrum.energy}};
}

void from_json(const nlohmann::json& j, LibrarySpectrum& spectrum) {
    LibrarySpectrum decoded;
    decoded.columns = jsonInteger(j.at("columns"));
    decoded.bands = jsonInteger(j.at("bands"));
    const auto& energy = j.at("energy").get_ref<const nlohmann::json::array_t&>();
    decoded.energy.reserve(energy.size());
    for (const auto& value : energy)
        decoded.energy.push_back(jsonFloat(value));
    spectrum = std::move(decoded);
}

} // namespace kr
