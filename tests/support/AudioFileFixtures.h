#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kr::test {

// An audio file made with FFmpeg's own muxer and encoder, e.g. {"wav",
// "pcm_f32le"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"mp3", "libmp3lame"}.
struct AudioFileKind {
    std::string container;
    std::string encoder;
};

inline const AudioFileKind kFloatWAV{"wav", "pcm_f32le"};
inline const AudioFileKind kPCM16WAV{"wav", "pcm_s16le"};
inline const AudioFileKind kFLAC{"flac", "flac"};
// From optional libraries: a build may lack them.
inline const AudioFileKind kVorbis{"ogg", "libvorbis"};
inline const AudioFileKind kMP3{"mp3", "libmp3lame"};

// Writes interleaved float samples; false when this FFmpeg build lacks the
// encoder or the container (the caller skips), and fails the test on any
// other error.
bool writeAudioFile(const std::filesystem::path& path, const AudioFileKind& kind, int sampleRate,
                    int channels, std::span<const float> interleaved);

// `frames` frames of a sine of the given frequency and amplitude on every channel.
std::vector<float> sine(int64_t frames, int channels, double frequency, double sampleRate,
                        float amplitude = 0.5f);

// Stereo frames whose left sample is frame / 32768 and right its negation:
// exact in 16-bit and float files, so every frame tells where it came from.
std::vector<float> ramp(int64_t frames);

} // namespace kr::test
