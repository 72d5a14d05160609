/*
 * Turns blocks of an audio file into per-channel float samples. open() checks the block size and
 * the file's format, builds the converter and the native-format buffer, and hands them to the
 * private constructor. readBlock() then seeks, reads into the native planes, converts into
 * samples_ and replaces non-finite values. channel() is a view into samples_, so the next
 * readBlock() changes what an earlier view shows.
 */
#include "Audio/AudioBlockReader.h"

#include "Audio/Dsp.h"

#include <climits>

namespace kr {

namespace {

// Same layout and rate on both sides, so the converter only changes the sample
// format and the interleaving: no rematrixing, no delay. The default layout of
// the channel count stands in for the file's own, whatever its channel order.
SampleConverter makeFormatConverter(const AudioFileReader& file) {
    AVChannelLayout layout = {};
    av_channel_layout_default(&layout, file.channelLayout().nb_channels);
    SwrContext* raw = nullptr;
    const int status =
        swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, file.sampleRate(), &layout,
                            file.sampleFormat(), file.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&layout);
    SampleConverter converter(raw);
    // A negative status ends the test before swr_init() is reached, so a context that could not be
    // set up is not initialised.
    if (status < 0 || swr_init(converter.get()) < 0) return nullptr;
    return converter;
}

} // namespace

// The order of the members matters: file_ is declared before samples_, so channelCount() already
// reads the moved-in file. blockFrames_ comes after samples_, which is why the size is computed
// from the parameter. The body may call channelData() because by then both are set.
AudioBlockReader::AudioBlockReader(AudioFileReader file, SampleConverter converter,
                                   std::unique_ptr<SamplePlanes> native, int64_t blockFrames)
    : file_(std::move(file)), converter_(std::move(converter)), native_(std::move(native)),
      samples_(static_cast<size_t>(channelCount() * blockFrames)), blockFrames_(blockFrames) {
    for (int c = 0; c < channelCount(); ++c)
        outputPlanes_.push_back(reinterpret_cast<uint8_t*>(channelData(c).data()));
}

std::expected<AudioBlockReader, std::string>
AudioBlockReader::open(const std::filesystem::path& path, int64_t blockFrames) {
    // swr_convert() counts frames in int, and readBlock() narrows the frame count to int, so a
    // block must fit one.
    if (blockFrames < 1 || blockFrames > INT_MAX) return std::unexpected("invalid block size");
    auto file = AudioFileReader::open(path);
    if (!file) return std::unexpected(file.error());
    if (file->sampleRate() <= 0 || file->channelLayout().nb_channels < 1)
        return std::unexpected("the file has no usable audio format");
    SampleConverter converter = makeFormatConverter(*file);
    if (!converter) return std::unexpected("no converter for the file's sample format");
    auto native = std::make_unique<SamplePlanes>(file->channelLayout().nb_channels, blockFrames,
                                                 file->sampleFormat());
    if (!native->planes()) return std::unexpected("out of memory");
    return AudioBlockReader(std::move(*file), std::move(converter), std::move(native), blockFrames);
}

std::expected<int64_t, std::string> AudioBlockReader::readBlock(int64_t frame) {
    // Reset first, so that after a failed read or at the end of the file channel() gives an empty
    // span and not the previous block.
    validFrames_ = 0;
    if (auto sought = file_.seek(frame); !sought) return std::unexpected(sought.error());
    auto read = file_.read(native_->planes(), blockFrames_);
    if (!read) return std::unexpected(read.error());

    const int frames = static_cast<int>(*read);
    if (frames == 0) return 0;
    const int converted = swr_convert(converter_.get(), outputPlanes_.data(), frames,
                                      const_cast<const uint8_t**>(native_->planes()), frames);
    // With equal rates every frame that goes in must come out at once. Fewer would mean frames
    // held back in the converter, which would shift the next block.
    if (converted != frames) return std::unexpected("sample conversion failed");
    validFrames_ = converted;
    // Only the valid part is scanned. After 100 frames in a block of 512, frames 100 to 511 of
    // each channel may still hold older samples, which channel() leaves out.
    for (int c = 0; c < channelCount(); ++c)
        zeroNonFinite(channelData(c).first(static_cast<size_t>(validFrames_)));
    return validFrames_;
}

std::span<const float> AudioBlockReader::channel(int index) const {
    return {samples_.data() + index * blockFrames_, static_cast<size_t>(validFrames_)};
}

std::span<float> AudioBlockReader::channelData(int index) {
    return {samples_.data() + index * blockFrames_, static_cast<size_t>(blockFrames_)};
}

} // namespace kr
