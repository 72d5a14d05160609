/*
 * Makes audio test files with FFmpeg and generates the sample patterns to put in them. One Encoder
 * object serves one file: it opens codec, stream, file and sample converter in that order, then
 * feeds the input chunk by chunk through conversion, encoding and muxing. A missing encoder or
 * container gives a plain false, while later errors that pass through check also fail the running
 * test. The destructor releases whatever had been set up, whichever step ended the write.
 */
#include "support/AudioFileFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kr::test {

namespace {

// FFmpeg's warnings about the deliberately broken files would flood the test log.
const bool quietFFmpeg = (av_log_set_level(AV_LOG_QUIET), true);

// Owns everything one encoding needs; each call's failure is reported once.
class Encoder {
public:
    // Runs after early returns too, when some members are still null; FFmpeg's free functions
    // accept that. The file is closed before the context that holds its handle is freed.
    ~Encoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        swr_free(&converter_);
        avcodec_free_context(&codec_);
        if (output_ && output_->pb) avio_closep(&output_->pb);
        avformat_free_context(output_);
    }

    bool write(const std::filesystem::path& path, const AudioFileKind& kind, int rate, int channels,
               std::span<const float> interleaved) {
        // This lookup and the container's below fail without a test failure, so that the caller
        // can skip.
        const AVCodec* encoder = avcodec_find_encoder_by_name(kind.encoder.c_str());
        if (!encoder) return false;
        if (avformat_alloc_output_context2(&output_, nullptr, kind.container.c_str(),
                                           path.c_str()) < 0)
            return false;
        codec_ = avcodec_alloc_context3(encoder);
        codec_->sample_rate = rate;
        // Takes the first format the encoder lists; the converter below bridges from the caller's
        // interleaved float.
        codec_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLT;
        // One tick per frame, so a timestamp is simply a frame number.
        codec_->time_base = AVRational{1, rate};
        codec_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        // Selects constant quality 5 for Vorbis instead of a bit rate; the value counts only with
        // the flag on the next line.
        if (kind.encoder == "libvorbis") codec_->global_quality = 5 * FF_QP2LAMBDA;
        if (kind.encoder == "libvorbis") codec_->flags |= AV_CODEC_FLAG_QSCALE;
        av_channel_layout_default(&codec_->ch_layout, channels);
        // Must be set before the encoder opens, because that is when it decides whether its
        // headers go into extradata or into the packets.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!check(avcodec_open2(codec_, encoder, nullptr), "open encoder")) return false;

        AVStream* stream = avformat_new_stream(output_, nullptr);
        // Copied after opening, so that the stream also gets the extradata and frame size the
        // encoder has filled in.
        avcodec_parameters_from_context(stream->codecpar, codec_);
        stream->time_base = codec_->time_base;
        if (!check(avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE), "open file") ||
            !check(avformat_write_header(output_, nullptr), "write header"))
            return false;

        AVChannelLayout layout = {};
        av_channel_layout_default(&layout, channels);
        // Both rates are equal, so only the sample format and layout change and n frames in give n
        // frames out.
        swr_alloc_set_opts2(&converter_, &codec_->ch_layout, codec_->sample_fmt, rate, &layout,
                            AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
        if (!check(swr_init(converter_), "converter")) return false;

        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        const int64_t frames = static_cast<int64_t>(interleaved.size()) / channels;
        // Encoders with a fixed frame size accept a shorter frame only at the end; PCM reports 0
        // and gets 1024. Thus 3000 frames go out as 1024, 1024 and 952.
        const int chunk = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        for (int64_t at = 0; at < frames; at += chunk) {
            const int n = static_cast<int>(std::min<int64_t>(chunk, frames - at));
            if (!encode(stream, interleaved.data() + at * channels, n, at)) return false;
        }
        // The null frame flushes packets the encoder still holds back; they have to be written
        // before the trailer.
        return drain(stream, nullptr) && check(av_write_trailer(output_), "trailer");
    }

private:
    bool check(int status, const char* what) {
        // FFmpeg reports errors as negative numbers; positive results, such as a count of
        // converted samples, are successes.
        if (status >= 0) return true;
        ADD_FAILURE() << "fixture " << what << ": " << status;
        return false;
    }

    bool encode(AVStream* stream, const float* samples, int frames, int64_t pts) {
        // Drops the previous buffer and resets the fields, so all are set anew. Each chunk gets
        // its own buffer, since the encoder may still hold a reference to the last one.
        av_frame_unref(frame_);
        frame_->nb_samples = frames;
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = codec_->sample_rate;
        frame_->pts = pts;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        if (!check(av_frame_get_buffer(frame_, 0), "frame buffer")) return false;
        const auto* in = reinterpret_cast<const uint8_t*>(samples);
        if (!check(swr_convert(converter_, frame_->data, frames, &in, frames), "convert"))
            return false;
        return drain(stream, frame_);
    }

    bool drain(AVStream* stream, AVFrame* frame) {
        if (!check(avcodec_send_frame(codec_, frame), "send frame")) return false;
        for (;;) {
            const int status = avcodec_receive_packet(codec_, packet_);
            // EAGAIN means that the encoder wants more input, EOF that the flush is complete; both
            // end this round normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (!check(status, "encode")) return false;
            // Writing the header may have changed the stream's time base, so the encoder's ticks
            // are converted to it.
            av_packet_rescale_ts(packet_, codec_->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            if (!check(av_interleaved_write_frame(output_, packet_), "write")) return false;
        }
    }

    AVFormatContext* output_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* converter_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace

bool writeAudioFile(const std::filesystem::path& path, const AudioFileKind& kind, int sampleRate,
                    int channels, std::span<const float> interleaved) {
    (void)quietFFmpeg;
    // The temporary Encoder is destroyed before the caller gets the result, so the file is already
    // closed by then.
    return Encoder().write(path, kind, sampleRate, channels, interleaved);
}

std::vector<float> sine(int64_t frames, int channels, double frequency, double sampleRate,
                        float amplitude) {
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f) {
        // At 12000 Hz, rate 48000 and amplitude 0.5, the frames run 0, 0.5, 0, -0.5, up to
        // rounding.
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = value;
    }
    return samples;
}

std::vector<float> ramp(int64_t frames) {
    std::vector<float> samples;
    for (int64_t f = 0; f < frames; ++f) {
        // Frame 16384 gives 0.5 and -0.5. The values start again from 0 at frame 32768, so a
        // position is unique only within that span.
        const float value = float(f % 32768) / 32768.0f;
        samples.push_back(value);
        samples.push_back(-value);
    }
    return samples;
}

} // namespace kr::test
