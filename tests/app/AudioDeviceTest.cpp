// The audio engine on OpenAL's own drivers. OpenAL reads its driver list and log level once per
// process, so every case runs this test again in a fresh process configured for it.
#include "Audio.hpp"

#include "support/AudioFixtures.hpp"
#include "support/Subprocess.hpp"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// Polls (the device thread plays in real time) until every source has ended, for at most 10 s.
bool waitUntilStopped(std::initializer_list<ALuint> sources) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool playing = false;
        for (const ALuint source : sources) {
            ALint state = AL_STOPPED;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            playing = playing || state == AL_PLAYING;
        }
        if (!playing) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Recording {
    const char* name;
    float master;
    float musicVolume;
    float effectVolume;
    bool audible;
};

const Recording recordings[] = {
    {"everything at volume 1", 1.0f, 1.0f, 1.0f, true},
    {"only the music", 1.0f, 1.0f, 0.0f, true},
    {"music and effect at volume 0", 1.0f, 0.0f, 0.0f, false},
    {"master volume 0", 0.0f, 1.0f, 1.0f, false},
};

// Child: plays a fifth of a second of music and of a sound effect in front of the listener into
// the recording that ALSOFT_CONF names.
void playRecording(const Recording& recording) {
    const std::filesystem::path directory = std::filesystem::path(std::getenv("ALSOFT_CONF")).parent_path();
    auto audio = Audio::create();
    audio->engine().setVolume(recording.master);
    audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    auto music = audio->loadMusic((directory / "music.wav").string());
    auto effect = audio->loadSoundEffect((directory / "effect.wav").string());
    music->setVolume(recording.musicVolume);
    music->play();
    auto instance = effect->createInstance3d(glm::vec3(0.0f, 0.0f, -1.0f), recording.effectVolume, glm::vec3(0.0f));
    ASSERT_NE(music->handle(), 0u);
    ASSERT_NE(instance->handle(), 0u);
    EXPECT_TRUE(waitUntilStopped({music->handle(), instance->handle()}));
}

TEST(AudioDeviceTest, WaveDriverRecordsTheMixAndVolumeZeroIsExactSilence) {
    if (const auto child = test::childRun()) {
        playRecording(recordings[std::stoi(*child)]);
        return;
    }
    for (std::size_t i = 0; i < std::size(recordings); ++i) {
        const auto& recording = recordings[i];
        SCOPED_TRACE(recording.name);
        test::TemporaryDirectory directory;
        test::writeTone(directory.path() / "music.wav", {.frames = 9600, .amplitudes = {0.2f, 0.2f}});
        test::writeTone(directory.path() / "effect.wav", {.frames = 9600, .amplitudes = {0.3f}});
        const auto mixPath = directory.path() / "mix.wav";
        const auto configPath = directory.path() / "alsoft.conf";
        std::ofstream(configPath) << "drivers=wave\n[wave]\nfile=" << mixPath.string() << "\n";

        const auto result = test::rerunCurrentTest(std::to_string(i), {{"ALSOFT_CONF", configPath.string()},
                                                                      {"ALSOFT_DRIVERS", std::nullopt},
                                                                      {"ALSOFT_LOGLEVEL", std::nullopt}});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "") << "a device opened, so there is no warning";
        const auto mix = test::readSoundFile(mixPath);
        ASSERT_EQ(mix.channels, 2);
        EXPECT_GE(mix.samples.size() / 2, static_cast<std::size_t>(mix.sampleRate / 5)) << "the recording holds the sounds";
        const float peak = std::max(test::channelPeak(mix.samples, 2, 0), test::channelPeak(mix.samples, 2, 1));
        if (recording.audible) {
            EXPECT_GT(peak, 0.05f);
        } else {
            EXPECT_EQ(peak, 0.0f);
        }
    }
}

// Without a device ALSA and OpenAL explain themselves at length; the program's own output must stay
// readable, while with a device the libraries' messages are left alone.
TEST(AudioDeviceTest, OnlyOneWarningWhenNoDeviceOpensAndLibraryMessagesOtherwise) {
    if (test::childRun()) {
        auto audio = Audio::create();
        return;
    }
    test::TemporaryDirectory directory;
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> environment;
        bool deviceOpens;
    };
    const Case cases[] = {
        {"ALSA without a configuration",
         {{"ALSOFT_DRIVERS", "alsa"}, {"ALSA_CONFIG_PATH", (directory.path() / "none.conf").string()}},
         false},
        {"the null driver, logging everything", {{"ALSOFT_DRIVERS", "null"}, {"ALSOFT_LOGLEVEL", "3"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = c.environment;
        environment.emplace("ALSOFT_CONF", std::nullopt);
        environment.emplace("ALSOFT_LOGLEVEL", std::nullopt);
        const auto result = test::rerunCurrentTest("1", environment);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto lines = test::splitLines(result.err);
        if (c.deviceOpens) {
            EXPECT_EQ(result.err.find("audio is silent"), std::string::npos) << result.err;
            // Written while the device opens, and kept in its place before what follows.
            const auto opened = result.err.find("AL lib: (II) alcOpenDevice: Created device");
            EXPECT_NE(opened, std::string::npos) << result.err;
            EXPECT_LT(opened, result.err.find("AL lib: (II) UpdateDeviceParams:")) << result.err;
        } else {
            ASSERT_EQ(lines.size(), 1u) << result.err;
            EXPECT_TRUE(lines[0].starts_with("[\x1b[33mWRN\x1b[0m src/main/Audio.cpp:")) << lines[0];
            EXPECT_TRUE(lines[0].ends_with("]: No audio device could be opened: audio is silent")) << lines[0];
        }
    }
}

} // namespace
