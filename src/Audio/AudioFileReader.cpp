/*
 * Decodes an audio file through FFmpeg into the caller's buffers, in the decoder's own sample
 * format, rate and channel layout, without converting. Each read drains one pending decoded frame
 * and, when it is used up, pulls the next from the decoder, which is fed packets from the
 * container as it asks for them. A seek lands at or before the wanted frame and leaves a skip
 * mark, and the decode loop then drops samples up to that mark. The position fields are therefore
 * shared by seeking and decoding and must be reset together.
 */
#include "Audio/AudioFileReader.h"

#include "Platform/Files/ReadFile.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace kr {

namespace {

// Demuxers of the containers behind the accepted extensions (wav, aif, aiff,
// mp3, m4a, flac, ogg, caf); "mov" serves m4a.
constexpr const char* kFormatWhitelist = "wav,aiff,mp3,mov,flac,ogg,caf";

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// Owns the FFmpeg objects of one open file. The free functions accept null, so an open that fails
// halfway is cleaned up just by dropping this.
struct AudioFileReader::Contexts {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr; // the pending decoded frame
    // Borrowed from the format context and freed with it.
    AVStream* stream = nullptr;
    // The processing format as opened; the decoder updates its own copy per frame.
    int sampleRate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout channelLayout = {};

    ~Contexts() {
        av_channel_layout_uninit(&channelLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Contexts> contexts) : c_(std::move(contexts)) {
}
// Defaulted here, where Contexts is complete, because unique_ptr needs the full type to delete it.
// A moved-from reader holds no contexts and may only be destroyed or assigned to.
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<AudioFileReader, std::string>
AudioFileReader::open(const std::filesystem::path& path) {
    // FFmpeg's own open would wait forever on a FIFO and read any device.
    if (auto checked = ReadableFile::open(path, UINT64_MAX); !checked)
        return std::unexpected(checked.error().reason);
    auto c = std::make_unique<Contexts>();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    // "file:" keeps a colon in the name from being taken for a protocol.
    const std::string url = "file:" + path.string();
    int status = avformat_open_input(&c->format, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // whether or not the open succeeded.
    av_dict_free(&options);
    if (status < 0) return std::unexpected(errorText(status));
    if ((status = avformat_find_stream_info(c->format, nullptr)) < 0)
        return std::unexpected(errorText(status));

    const AVCodec* decoder = nullptr;
    // On success the status is the index of the chosen stream, and a decoder for it has been
    // found.
    status = av_find_best_stream(c->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (status < 0) return std::unexpected(errorText(status));
    c->stream = c->format->streams[status];
    // Lets the demuxer drop packets of the other streams, such as cover art, before they reach the
    // reader.
    for (unsigned i = 0; i < c->format->nb_streams; ++i)
        if (c->format->streams[i] != c->stream) c->format->streams[i]->discard = AVDISCARD_ALL;

    c->codec = avcodec_alloc_context3(decoder);
    c->packet = av_packet_alloc();
    c->frame = av_frame_alloc();
    if (!c->codec || !c->packet || !c->frame) return std::unexpected(errorText(AVERROR(ENOMEM)));
    if ((status = avcodec_parameters_to_context(c->codec, c->stream->codecpar)) < 0)
        return std::unexpected(errorText(status));
    c->codec->pkt_timebase = c->stream->time_base;
    if ((status = avcodec_open2(c->codec, decoder, nullptr)) < 0)
        return std::unexpected(errorText(status));
    // Taken after avcodec_open2, since opening the decoder may settle the sample format. Later
    // frames are checked against these values.
    c->sampleRate = c->codec->sample_rate;
    c->sampleFormat = c->codec->sample_fmt;
    if ((status = av_channel_layout_copy(&c->channelLayout, &c->codec->ch_layout)) < 0)
        return std::unexpected(errorText(status));
    return AudioFileReader(std::move(c));
}

int AudioFileReader::sampleRate() const {
    return c_->sampleRate;
}

AVSampleFormat AudioFileReader::sampleFormat() const {
    return c_->sampleFormat;
}

const AVChannelLayout& AudioFileReader::channelLayout() const {
    return c_->channelLayout;
}

// The length the container declares, not a count of decoded frames; 0 means unknown. The stream's
// duration is preferred. The container's is in microseconds, so 2500000 at 48000 Hz gives 120000
// frames.
int64_t AudioFileReader::lengthFrames() const {
    const int rate = sampleRate();
    if (rate <= 0) return 0;
    if (c_->stream->duration != AV_NOPTS_VALUE && c_->stream->duration > 0)
        return av_rescale_q(c_->stream->duration, c_->stream->time_base, AVRational{1, rate});
    if (c_->format->duration != AV_NOPTS_VALUE && c_->format->duration > 0)
        return av_rescale(c_->format->duration, rate, AV_TIME_BASE);
    return 0;
}

std::expected<void, std::string> AudioFileReader::seek(int64_t frame) {
    frame = std::max<int64_t>(frame, 0);
    const AVStream* stream = c_->stream;
    const int64_t origin = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Stream timestamps need not begin at zero. At 44100 Hz with a 1/90000 time base and a start
    // time of 1000, frame 44100 becomes 90000 + 1000 = 91000.
    const int64_t target =
        origin + av_rescale_q(frame, AVRational{1, sampleRate()}, stream->time_base);
    int status = av_seek_frame(c_->format, stream->index, target, AVSEEK_FLAG_BACKWARD);
    // FLAC's search fails for some positions in a file of few frames once it
    // has read to the end; from the start the decoder reaches the frame anyway.
    if (status < 0 && target > origin)
        status = av_seek_frame(c_->format, stream->index, origin, AVSEEK_FLAG_BACKWARD);
    if (status < 0) return std::unexpected(errorText(status));
    // Discards frames buffered from the old place and takes the decoder out of draining, so
    // reading works again after the end was reached.
    avcodec_flush_buffers(c_->codec);
    // An unreferenced frame has no samples, which makes the next read decode a new one.
    av_frame_unref(c_->frame);
    pendingOffset_ = 0;
    nextPosition_ = frame;
    skipUntil_ = frame;
    positionFromTimestamps_ = true;
    draining_ = false;
    return {};
}

// Fills up to maxFrames and returns the count; a shorter count, or 0, means the stream has ended.
// With 1152 samples pending and 1000 wanted, the other 152 open the next call.
std::expected<int64_t, std::string> AudioFileReader::read(uint8_t** planes, int64_t maxFrames) {
    const int channels = channelLayout().nb_channels;
    int64_t filled = 0;
    while (filled < maxFrames) {
        if (pendingOffset_ >= c_->frame->nb_samples) {
            auto decoded = decodeNextFrame();
            if (!decoded) return std::unexpected(decoded.error());
            if (!*decoded) break;
            continue;
        }
        const int64_t n = std::min(maxFrames - filled, c_->frame->nb_samples - pendingOffset_);
        // Handles planar and interleaved formats alike, offsetting both sides in samples per
        // channel.
        av_samples_copy(planes, c_->frame->extended_data, static_cast<int>(filled),
                        static_cast<int>(pendingOffset_), static_cast<int>(n), channels,
                        sampleFormat());
        filled += n;
        pendingOffset_ += n;
    }
    return filled;
}

std::expected<bool, std::string> AudioFileReader::decodeNextFrame() {
    AVFrame* frame = c_->frame;
    for (;;) {
        av_frame_unref(frame);
        pendingOffset_ = 0;
        const int status = avcodec_receive_frame(c_->codec, frame);
        // Once the end has been sent, a decoder asking for more input has nothing left to give, so
        // that counts as the end too.
        if (status == AVERROR_EOF || (status == AVERROR(EAGAIN) && draining_)) return false;
        if (status == AVERROR(EAGAIN)) {
            if (auto fed = feedDecoder(); !fed) return std::unexpected(fed.error());
            continue;
        }
        if (status < 0) return std::unexpected(errorText(status));
        // The reader's callers size their buffers and converter for one format.
        if (frame->format != sampleFormat() || frame->sample_rate != sampleRate() ||
            av_channel_layout_compare(&frame->ch_layout, &channelLayout()) != 0)
            return std::unexpected("the audio format changes within the file");

        const int64_t start = frameStart();
        nextPosition_ = start + frame->nb_samples;
        if (nextPosition_ <= skipUntil_) continue;
        // After a seek to 10000, a frame covering 8064 to 9216 is dropped whole, and the next,
        // 9216 to 10368, is kept with an offset of 784.
        pendingOffset_ = std::max<int64_t>(skipUntil_ - start, 0);
        positionFromTimestamps_ = false; // past the seek target: count from here
        return true;
    }
}

// Sends the next packet of the stream to the decoder, or the end of the stream.
std::expected<void, std::string> AudioFileReader::feedDecoder() {
    AVPacket* packet = c_->packet;
    for (;;) {
        int status = av_read_frame(c_->format, packet);
        if (status == AVERROR_EOF) {
            draining_ = true;
            // A null packet tells the decoder to give out what it still holds. draining_ keeps it
            // from being sent twice.
            status = avcodec_send_packet(c_->codec, nullptr);
            if (status < 0) return std::unexpected(errorText(status));
            return {};
        }
        if (status < 0) return std::unexpected(errorText(status));
        // Packets of other streams can still turn up, and must not reach this decoder.
        if (packet->stream_index != c_->stream->index) {
            av_packet_unref(packet);
            continue;
        }
        status = avcodec_send_packet(c_->codec, packet);
        // The decoder keeps its own reference to the data, so the packet is released whether or
        // not it was accepted.
        av_packet_unref(packet);
        if (status < 0) return std::unexpected(errorText(status));
        return {};
    }
}

// The file frame at which the pending frame starts: from its timestamp after a
// seek (which lands at or before the target), else counted from the start.
int64_t AudioFileReader::frameStart() const {
    const int64_t timestamp = c_->frame->best_effort_timestamp;
    if (!positionFromTimestamps_ || timestamp == AV_NOPTS_VALUE) return nextPosition_;
    const AVStream* stream = c_->stream;
    const int64_t origin = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Reverses the conversion in seek(): timestamp 91000 less the start time 1000, at 1/90000, is
    // frame 44100 at 44100 Hz.
    return av_rescale_q(timestamp - origin, stream->time_base, AVRational{1, sampleRate()});
}

} // namespace kr
