// The generated sounds decode with libsndfile to what the show needs: length, channels, level, loops.
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace {

// format is compared as a whole against libsndfile's major-type-or-subtype value; peakLimit is a
// ceiling on the absolute value of any single sample.
struct Expected {
    const char* file;
    int format;
    float minSeconds;
    float maxSeconds;
    int maxChannels;
    bool loops;
    float peakLimit;
};

void PrintTo(const Expected& expected, std::ostream* out) { *out << expected.file; }

class SoundsTest : public testing::TestWithParam<Expected> {};

TEST_P(SoundsTest, DecodesToAnAudibleUnclippedSoundOfTheRightShape) {
    const Expected& e = GetParam();
    const std::string path = test::resourcePath(std::string("audio/") + e.file);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // sf_strerror(nullptr) reports the error of the last failed open.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // A short read means the stream did not decode completely.
    ASSERT_EQ(read, info.frames);

    EXPECT_EQ(info.format, e.format);
    EXPECT_GE(info.channels, 1);
    EXPECT_LE(info.channels, e.maxChannels);
    const float seconds = float(info.frames) / float(info.samplerate);
    EXPECT_GE(seconds, e.minSeconds);
    EXPECT_LE(seconds, e.maxSeconds);

    std::vector<float> mono(size_t(info.frames), 0.0f);
    float peak = 0.0f;
    for (size_t i = 0; i < interleaved.size(); ++i) {
        // mono averages the channels of each frame, while peak looks at every sample of every
        // channel.
        mono[i / size_t(info.channels)] += interleaved[i] / float(info.channels);
        peak = std::max(peak, std::abs(interleaved[i]));
    }
    EXPECT_LE(peak, e.peakLimit);
    EXPECT_LT(peak, 1.0f) << "clipped";

    const auto rms = [&](size_t from, size_t to) {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i) {
            sum += double(mono[i]) * mono[i];
        }
        return float(std::sqrt(sum / double(to - from)));
    };
    // A quarter of a second: 11025 frames at 44100 Hz.
    const size_t window = size_t(info.samplerate / 4);
    ASSERT_GE(mono.size(), window);
    EXPECT_GT(rms(0, window), 0.02f) << "the start is heard at once";
    if (e.loops || e.minSeconds > 10.0f) {
        // Heard for as long as it plays: no silent stretch anywhere.
        for (size_t from = 0; from + window <= mono.size(); from += window) {
            // The threshold scales with the loudness limit: 0.01 at a peakLimit of 0.5, and 0.0022
            // for ufo_scifi at 0.11.
            EXPECT_GT(rms(from, from + window), 0.01f * e.peakLimit / 0.5f) << "quiet at " << float(from) / float(info.samplerate) << " s";
        }
    }
    if (e.loops) {
        // The seam: from the last frame back to the first is a step like the others, give or take the
        // codec's error at the ends of the stream.
        float largestStep = 0.0f;
        for (size_t i = 1; i < mono.size(); ++i) {
            largestStep = std::max(largestStep, std::abs(mono[i] - mono[i - 1]));
        }
        // The wrap from the last frame back to the first may be at most twice the largest
        // in-stream step, plus 2% of the peak.
        EXPECT_LE(std::abs(mono.front() - mono.back()), 2.0f * largestStep + 0.02f * peak);
    }
}

constexpr int ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

INSTANTIATE_TEST_SUITE_P(AllSounds, SoundsTest,
                         testing::Values(Expected{"ambiance.ogg", ogg, 20.0f, 30.0f, 2, true, 0.5f},
                                         Expected{"diesel_bus.ogg", ogg, 65.0f, 90.0f, 1, false, 0.6f},
                                         Expected{"car_engine.ogg", ogg, 3.0f, 10.0f, 1, true, 0.6f},
                                         Expected{"ufo_hum.ogg", ogg, 3.0f, 10.0f, 1, true, 0.16f},
                                         Expected{"ufo_scifi.ogg", ogg, 3.0f, 10.0f, 1, true, 0.11f},
                                         Expected{"trash_can.ogg", ogg, 1.0f, 3.0f, 1, false, 0.6f},
                                         Expected{"car_trunk.wav", wav, 0.3f, 1.99f, 1, false, 0.7f}),
                         [](const testing::TestParamInfo<Expected>& info) {
                             // gtest parameter names may contain only letters, digits and
                             // underscores, so ambiance.ogg becomes ambiance_ogg.
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
