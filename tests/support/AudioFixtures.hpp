#pragma once

#include "support/Subprocess.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

enum class SoundFormat { WavFloat, WavPcm16, OggVorbis, Flac16 };

// A sine tone whose period is a whole number of frames, so that at 48 kHz (the loopback rate) its
// peak is reached exactly and levels compare without resampling.
struct Tone {
    int sampleRate = 48000;
    int frames = 24000;
    int period = 96;
    std::vector<float> amplitudes{0.25f}; // one per channel
    SoundFormat format = SoundFormat::WavFloat;
};

void writeTone(const std::filesystem::path& path, const Tone& tone);

// Rewrites the length in the header of a FLAC file that writeTone made: the file then announces
// `frames` sample frames while its data still holds what was written.
void declareFlacLength(const std::filesystem::path& path, int64_t frames);

struct SoundFileContent {
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; // interleaved
};

SoundFileContent readSoundFile(const std::filesystem::path& path);

// Leaves OpenAL without a playback driver, so that the audio engine falls back to its loopback
// device. Holds only if OpenAL has not opened a device in this process yet.
void useLoopbackAudio();

// Mixes the next frames of the current context's loopback device: interleaved stereo.
std::vector<float> renderLoopback(int frames);

// The largest magnitude of one channel of interleaved samples, from frame `first` on.
float channelPeak(const std::vector<float>& samples, int channels, int channel, int first = 0);

// Runs the test that is running now once more, alone, in a fresh process with the environment
// changes and the marker, which childRun() returns there. Library settings read once per process
// (OpenAL's drivers and log level) are tested this way.
ProcessResult rerunCurrentTest(const std::string& marker,
                               std::map<std::string, std::optional<std::string>> environment);

// The value of the marker in a process started by rerunCurrentTest, nullopt otherwise.
std::optional<std::string> childRun();

} // namespace test
