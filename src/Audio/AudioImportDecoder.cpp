/*
 * Turns a time range of an audio file into stereo float at a rate the caller picks. decode and
 * stream both go through openWindow, which opens the reader, works out the window in file frames
 * and builds the converter, and then through convertWindow, which runs the read and convert loop.
 * They differ in the sink: decode appends to one buffer sized beforehand, stream passes the
 * caller's sink straight on. probe needs only the reader. All state lives in a Source local to the
 * call, and every failure comes back as an AudioImportError.
 */
#include "Audio/AudioImportDecoder.h"

#include "Audio/AudioFileReader.h"
#include "Audio/Dsp.h"
#include "Audio/SampleConverter.h"
#include "Audio/SamplePlanes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace kr::AudioImportDecoder {

namespace {

// The most file frames read in one step; the input planes are allocated for this many.
constexpr int64_t kChunkFrames = 32768;
// Output room added on top of the computed length, both for each chunk and for decode's whole
// buffer.
constexpr double kConverterMarginFrames = 8192;
// decode refuses a capacity that reaches this, whatever maxOutputSec allows, which also keeps its
// cast to int64_t in range.
constexpr double kMaxCapacityFrames = 4294967295.0;
// Bounds the output of one chunk before the margin. 1048576 / 32768 = 32, so chunks shrink only
// when the rate rises more than 32 times.
constexpr double kMaxChunkOutFrames = 1 << 20;

struct Window {
    int64_t startFrame = 0;
    int64_t frameCount = 0;
};

// The window in file frames; computed in double so that no time can overflow.
Window windowFrames(double sourceRate, int64_t fileLength, double startSec,
                    std::optional<double> lengthSec) {
    // At 44100 Hz with 441000 frames, a start of 2.5 s and a length of 1 s give start 110250, end
    // 154350 and a count of 44100. A start past the end clamps to the file's length and leaves
    // nothing.
    const double length = static_cast<double>(fileLength);
    const double start = std::clamp(std::trunc(sourceRate * startSec), 0.0, length);
    double end = length;
    if (lengthSec) end = std::min(start + std::trunc(sourceRate * *lengthSec), length);
    // Written as a negated test so that a NaN time gives an empty window too, as does a negative
    // length.
    if (!(end - start >= 1)) return {};
    return {static_cast<int64_t>(start), static_cast<int64_t>(end - start)};
}

// From the file's processing format to stereo planar float at the target rate.
// Mono is copied to both channels at unity rather than lowered by 3 dB.
SampleConverter makeConverter(const AudioFileReader& reader, double targetRate) {
    // Refuses NaN and rates that would not fit the int which the converter takes.
    if (!(targetRate <= INT_MAX)) return nullptr;
    // A layout of unspecified order carries only a channel count, so the default layout for that
    // count stands in for it.
    AVChannelLayout input = {};
    if (reader.channelLayout().order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, reader.channelLayout().nb_channels);
    else if (av_channel_layout_copy(&input, &reader.channelLayout()) < 0)
        return nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    const int status = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP,
                                           static_cast<int>(std::lround(targetRate)), &input,
                                           reader.sampleFormat(), reader.sampleRate(), 0, nullptr);
    // Read before the uninit below, which resets the layout and its channel count.
    const int channels = input.nb_channels;
    av_channel_layout_uninit(&input);
    SampleConverter converter(raw);
    if (status < 0) return nullptr;
    // One weight for each output, left and then right, for the single input channel. The matrix
    // has to be set before swr_init, which otherwise builds its own mix.
    static constexpr double kMonoToStereo[] = {1.0, 1.0};
    if (channels == 1 && swr_set_matrix(converter.get(), kMonoToStereo, 1) < 0) return nullptr;
    if (swr_init(converter.get()) < 0) return nullptr;
    return converter;
}

// An opened file, its window and the converter to the target format.
struct Source {
    AudioFileReader reader;
    Window window;
    SampleConverter converter;
};

std::expected<Source, AudioImportError> openWindow(const std::filesystem::path& url,
                                                   double targetRate, double startSec,
                                                   std::optional<double> lengthSec) {
    auto reader = AudioFileReader::open(url);
    if (!reader) return std::unexpected(AudioImportError::unreadable(reader.error()));
    const double sourceRate = reader->sampleRate();
    const int64_t length = reader->lengthFrames();
    // The reader gives a length of 0 when the container does not state one, so such a file is
    // reported as empty as well.
    if (length < 1 || !(sourceRate > 0) || !(targetRate > 0))
        return std::unexpected(AudioImportError::empty());
    const Window window = windowFrames(sourceRate, length, startSec, lengthSec);
    if (window.frameCount < 1) return std::unexpected(AudioImportError::empty());
    // Built while the reader is still in place, since it takes the layout, sample format and rate
    // from there; the reader moves into the Source afterwards.
    SampleConverter converter = makeConverter(*reader, targetRate);
    if (!converter) return std::unexpected(AudioImportError::converterInit());
    return Source{std::move(*reader), window, std::move(converter)};
}

// Converts the window a chunk at a time and hands each converted stretch to
// `sink`; a read error ends the conversion and wins over a conversion error.
std::expected<void, AudioImportError> convertWindow(Source& source, double targetRate,
                                                    const Sink& sink,
                                                    const std::function<bool()>& abandoned) {
    AudioFileReader& reader = source.reader;
    SamplePlanes input(reader.channelLayout().nb_channels, kChunkFrames, reader.sampleFormat());
    if (!input.planes()) return std::unexpected(AudioImportError::convert("buffer alloc"));
    // A chunk's worth at the target rate, with the converter's margin; fewer
    // frames in when each would give very many out.
    const double ratio = targetRate / reader.sampleRate();
    // From 44100 to 48000 Hz the ratio is about 1.088, so chunkIn stays at 32768 and chunkOut is
    // 35666 + 8192 = 43858. At a ratio of 64, chunkIn falls to 16384. The lower bound of 1 keeps
    // the loop moving at extreme ratios.
    const auto chunkIn = static_cast<int64_t>(
        std::clamp(kMaxChunkOutFrames / ratio, 1.0, static_cast<double>(kChunkFrames)));
    const auto chunkOut = static_cast<int64_t>(std::ceil(ratio * static_cast<double>(chunkIn)) +
                                               kConverterMarginFrames);
    // One buffer serves every stretch, so the spans given to `sink` hold their samples only until
    // it returns.
    std::optional<PCMBuffer> output;
    try {
        output.emplace(targetRate, chunkOut);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioImportError::convert("out of memory"));
    }
    if (source.window.startFrame > 0) {
        if (auto sought = reader.seek(source.window.startFrame); !sought)
            return std::unexpected(AudioImportError::unreadable(sought.error()));
    }
    // The loop first reads until the window is used up or the file ends early, and then keeps
    // calling the converter without input until nothing more comes out.
    int64_t remaining = source.window.frameCount;
    for (;;) {
        if (abandoned && abandoned()) return std::unexpected(AudioImportError::abandoned());
        // Stays 0 once the window is used up, which switches the conversion below to flushing.
        int64_t delivered = 0;
        if (remaining > 0) {
            auto read = reader.read(input.planes(), std::min(remaining, chunkIn));
            if (!read) return std::unexpected(AudioImportError::unreadable(read.error()));
            delivered = *read;
            remaining -= delivered;
        }
        uint8_t* out[] = {reinterpret_cast<uint8_t*>(output->channelData(0)),
                          reinterpret_cast<uint8_t*>(output->channelData(1))};
        // No input flushes what the converter still holds.
        const int converted =
            swr_convert(source.converter.get(), out, static_cast<int>(chunkOut),
                        delivered > 0 ? const_cast<const uint8_t**>(input.planes()) : nullptr,
                        static_cast<int>(delivered));
        if (converted < 0)
            return std::unexpected(AudioImportError::convert("code " + std::to_string(converted)));
        // Both must be 0 to finish: a chunk may go in before any output appears, and a flush may
        // take several rounds.
        if (delivered == 0 && converted == 0) return {};
        // The sinks take their frame count from the spans, so the length has to match this stretch
        // before the spans are made.
        output->setFrameLength(converted);
        zeroNonFinite(output->channel(0));
        zeroNonFinite(output->channel(1));
        sink(output->channel(0), output->channel(1));
    }
}

} // namespace

std::expected<Info, AudioImportError> probe(const std::filesystem::path& url) {
    auto reader = AudioFileReader::open(url);
    if (!reader) return std::unexpected(AudioImportError::unreadable(reader.error()));
    const double rate = reader->sampleRate();
    const int64_t length = reader->lengthFrames();
    // A length of 0, which also stands for unknown, is an error here rather than a duration of 0.
    // Otherwise 441000 frames at 44100 Hz give 10 seconds.
    if (length < 1 || !(rate > 0)) return std::unexpected(AudioImportError::empty());
    return Info{.duration = static_cast<double>(length) / rate, .sampleRate = rate};
}

std::expected<PCMBuffer, AudioImportError> decode(const std::filesystem::path& url,
                                                  double targetRate, double startSec,
                                                  std::optional<double> lengthSec,
                                                  double maxOutputSec,
                                                  const std::function<bool()>& abandoned) {
    auto source = openWindow(url, targetRate, startSec, lengthSec);
    if (!source) return std::unexpected(source.error());

    // The margin leaves the converter room for what it holds back; it counts
    // towards the limit.
    const double capacity = std::ceil(targetRate / source->reader.sampleRate() *
                                      static_cast<double>(source->window.frameCount)) +
                            kConverterMarginFrames;
    const double outputSeconds = capacity / targetRate;
    // The negated test also catches a capacity that is infinite or NaN, before the cast below.
    if (!(capacity < kMaxCapacityFrames) || outputSeconds > maxOutputSec)
        return std::unexpected(AudioImportError::tooLong(std::round(outputSeconds), maxOutputSec));

    const auto capacityFrames = static_cast<int64_t>(capacity);
    std::optional<PCMBuffer> output;
    // The size follows from the file and the window, so running out of memory is reported as a
    // failed decode instead of an exception.
    try {
        output.emplace(targetRate, capacityFrames);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioImportError::convert(
            "out of memory (" + std::to_string(capacityFrames) + " frames)"));
    }
    // Each stretch goes behind the frames already there. Frames beyond the capacity are dropped
    // rather than written past the buffer.
    const auto append = [&](std::span<const float> left, std::span<const float> right) {
        const int64_t at = output->frameLength();
        const auto n =
            static_cast<size_t>(std::min<int64_t>(std::ssize(left), output->frameCapacity() - at));
        std::copy_n(left.begin(), n, output->channelData(0) + at);
        std::copy_n(right.begin(), n, output->channelData(1) + at);
        output->setFrameLength(at + static_cast<int64_t>(n));
    };
    if (auto converted = convertWindow(*source, targetRate, append, abandoned); !converted)
        return std::unexpected(converted.error());
    // A conversion can succeed without giving a single frame; the caller gets an error then, not
    // an empty buffer.
    if (output->frameLength() == 0) return std::unexpected(AudioImportError::noOutput());
    return std::move(*output);
}

std::expected<void, AudioImportError> stream(const std::filesystem::path& url, double targetRate,
                                             double startSec, std::optional<double> lengthSec,
                                             const Sink& sink,
                                             const std::function<bool()>& abandoned) {
    // Unlike decode, this reports success even if no frames came out. After an error or an
    // abandoned run, the stretches already handed to `sink` stay delivered.
    auto source = openWindow(url, targetRate, startSec, lengthSec);
    if (!source) return std::unexpected(source.error());
    return convertWindow(*source, targetRate, sink, abandoned);
}

} // namespace kr::AudioImportDecoder
