/*
 * Writes, edits and reads sound files through libsndfile, and captures OpenAL loopback output for
 * audio tests. Tones from writeTone can be read back with readSoundFile, and declareFlacLength
 * overwrites the header length of FLAC ones. renderLoopback and channelPeak measure what the
 * current OpenAL context mixes once useLoopbackAudio has left OpenAL only its loopback device.
 * rerunCurrentTest and childRun share one environment variable: the parent sets it for a fresh run
 * of the same test binary, and the child reads it to know it is that run.
 */
#include "support/AudioFixtures.hpp"

#define AL_ALEXT_PROTOTYPES
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace test {

namespace {

constexpr const char* childMarker = "VELMORA_TEST_CHILD";

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

int formatCode(SoundFormat format) {
    switch (format) {
    case SoundFormat::WavFloat:
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case SoundFormat::WavPcm16:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Flac16:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    // Reached only for a value outside the listed enumerators, since each case returns.
    throw std::invalid_argument("unknown sound format");
}

} // namespace

void writeTone(const std::filesystem::path& path, const Tone& tone) {
    const int channels = static_cast<int>(tone.amplitudes.size());
    SF_INFO info{};
    info.samplerate = tone.sampleRate;
    info.channels = channels;
    info.format = formatCode(tone.format);
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        // No file handle exists yet, so the library's last global error is reported.
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    }
    std::vector<float> samples(static_cast<std::size_t>(tone.frames) * channels);
    for (int frame = 0; frame < tone.frames; ++frame) {
        // Reducing the frame modulo the period makes every period identical; with period 96, frame
        // 24 gives phase π/2, so that sample is exactly the channel's amplitude.
        const double phase = 2.0 * std::numbers::pi * (frame % tone.period) / tone.period;
        for (int channel = 0; channel < channels; ++channel) {
            samples[static_cast<std::size_t>(frame) * channels + channel] =
                tone.amplitudes[channel] * static_cast<float>(std::sin(phase));
        }
    }
    if (sf_writef_float(file.get(), samples.data(), tone.frames) != tone.frames) {
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(file.get()));
    }
}

void declareFlacLength(const std::filesystem::path& path, int64_t frames) {
    // "fLaC", a 4-byte block header, then STREAMINFO, whose bytes 10 to 17 end in the 36-bit
    // count of sample frames (big-endian).
    constexpr std::streamoff fieldOffset = 4 + 4 + 10;
    constexpr uint64_t countMask = (uint64_t(1) << 36) - 1;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char header[fieldOffset + 8] = {};
    // Byte 4 is the first metadata block header, and its low seven bits are the block type, which
    // must be 0 (STREAMINFO) for the count to sit at fieldOffset.
    if (!file.read(header, sizeof header) || std::string_view(header, 4) != "fLaC" || (header[4] & 0x7f) != 0) {
        throw std::runtime_error("not a FLAC file that starts with its STREAMINFO: " + path.string());
    }
    uint64_t field = 0;
    for (int i = 0; i < 8; ++i) {
        field = (field << 8) | static_cast<unsigned char>(header[fieldOffset + i]);
    }
    // Only the low 36 bits are replaced, and the other 28 bits of the field are kept; a count of
    // 2^36 + 5 would be stored as 5.
    field = (field & ~countMask) | (static_cast<uint64_t>(frames) & countMask);
    for (int i = 7; i >= 0; --i) {
        header[fieldOffset + i] = static_cast<char>(field & 0xff);
        field >>= 8;
    }
    file.seekp(0);
    if (!file.write(header, sizeof header)) {
        throw std::runtime_error("cannot rewrite " + path.string());
    }
}

SoundFileContent readSoundFile(const std::filesystem::path& path) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    }
    SoundFileContent content{info.channels, info.samplerate, {}};
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t read = 0;
    // sf_readf_float counts frames, so each pass appends frames times channels samples; a last
    // partial block appends only what was read, and an empty file leaves samples empty.
    while ((read = sf_readf_float(file.get(), block.data(), 4096)) > 0) {
        content.samples.insert(content.samples.end(), block.begin(), block.begin() + read * info.channels);
    }
    return content;
}

void useLoopbackAudio() {
    // A driver list naming no known driver leaves OpenAL only its loopback device.
    ::setenv("ALSOFT_DRIVERS", "none", 1);
}

std::vector<float> renderLoopback(int frames) {
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    if (device == nullptr) {
        throw std::runtime_error("no current OpenAL context");
    }
    // Clears any earlier error so that the check after rendering reflects only this call.
    alcGetError(device);
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    alcRenderSamplesSOFT(device, samples.data(), frames);
    if (alcGetError(device) != ALC_NO_ERROR) {
        throw std::runtime_error("the current OpenAL device is not a loopback device");
    }
    return samples;
}

float channelPeak(const std::vector<float>& samples, int channels, int channel, int first) {
    float peak = 0.0f;
    // Starts at the given channel of frame first and steps one frame at a time. With 2 channels,
    // channel 1 and first 3 it reads indices 7, 9, 11 and so on. It returns 0 when first lies past
    // the end.
    for (std::size_t i = static_cast<std::size_t>(first) * channels + channel; i < samples.size(); i += channels) {
        peak = std::max(peak, std::abs(samples[i]));
    }
    return peak;
}

ProcessResult rerunCurrentTest(const std::string& marker,
                               std::map<std::string, std::optional<std::string>> environment) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Overrides any value the caller passed under the same name.
    environment[childMarker] = marker;
    ProcessOptions options;
    options.workingDirectory = std::filesystem::current_path();
    options.environment = std::move(environment);
    options.timeoutSeconds = 60;
    // Re-runs the binary this process was started from, in the same working directory, filtered to
    // exactly the current suite and test name.
    return runProcess(std::filesystem::read_symlink("/proc/self/exe").string(),
                      {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, options);
}

std::optional<std::string> childRun() {
    const char* value = std::getenv(childMarker);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace test
