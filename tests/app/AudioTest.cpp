// The audio wrappers on OpenAL's loopback device, which this test mixes itself, so that voices advance
// exactly by the frames rendered and levels can be measured.
#include "Audio.hpp"
#include "SceneAudio.hpp"

#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/SourceQueries.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryDirectory.hpp"

#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace {

// Seek offsets below are seconds times this rate: seeking to 0.5 s puts the source at frame 24000,
// and 0.25 s at frame 12000.
constexpr int rate = 48000; // the loopback device's rate, and the fixtures'

using test::floatOf;
using test::intOf;
using test::stateOf;
using test::vectorOf;

// Reads one integer property of an OpenAL buffer. The value starts at -1, so a query that writes
// nothing cannot pass for a real channel count, size or frequency.
ALint bufferInfo(ALuint buffer, ALenum parameter) {
    ALint value = -1;
    alGetBufferi(buffer, parameter, &value);
    return value;
}

// The settled level of both channels: the first half of the window lets gain changes fade in.
std::pair<float, float> renderLevels(int frames = 4800) {
    // The samples come back interleaved, two channels per frame. With the default 4800 frames (0.1
    // s at 48 kHz), each peak is taken from frame 2400 onward.
    const auto samples = test::renderLoopback(frames);
    return {test::channelPeak(samples, 2, 0, frames / 2), test::channelPeak(samples, 2, 1, frames / 2)};
}

// Takes the louder channel, so a level measured here does not depend on which side the source is
// panned to.
float renderLevel(int frames = 4800) {
    const auto [left, right] = renderLevels(frames);
    return std::max(left, right);
}

// Gives each test a new engine on the loopback device, a temporary directory for fixture files,
// and the log text written while the engine was created.
class AudioTest : public ::testing::Test {
protected:
    // The loopback device must be selected before Audio::create, or the engine opens some other
    // device. The capture is scoped to SetUp, so creationLog holds only what creation logged.
    void SetUp() override {
        test::useLoopbackAudio();
        test::LogCapture log;
        audio = Audio::create();
        creationLog = log.text();
        // The listener stands at the origin facing -z, so a source at (0, 0, -1) is straight ahead
        // at distance 1. That is the reference distance at which attenuation is 1.
        audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
        test::renderLoopback(16); // fails the test early when the engine is not on the loopback device
    }

    // Writes a generated tone under the test's temporary directory and returns its path as a
    // string for the loaders.
    std::string tone(const std::string& name, const test::Tone& tone = {}) {
        const auto path = directory.path() / name;
        test::writeTone(path, tone);
        return path.string();
    }

    // Members are destroyed in reverse order, so the engine and its sounds go before the directory
    // that holds their files.
    test::TemporaryDirectory directory;
    std::unique_ptr<Audio> audio;
    std::string creationLog;
};

// Creation must log exactly one warning. After that, the calls below, which load, play, pause,
// seek, move and set volumes, must add no log text and leave no pending OpenAL error.
TEST_F(AudioTest, WithoutDeviceOneWarningThenEveryCallWorksSilently) {
    const auto lines = test::splitLines(creationLog);
    ASSERT_EQ(lines.size(), 1u) << creationLog;
    EXPECT_NE(lines[0].find("WRN"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("]: No audio device could be opened: audio is silent")) << lines[0];

    const auto musicPath = tone("music.wav");
    const auto effectPath = tone("effect.wav");
    // Capture starts after the tone files are written, so only the wrapper calls are checked.
    test::LogCapture log;
    auto music = audio->loadMusic(musicPath);
    auto effect = audio->loadSoundEffect(effectPath);
    music->play();
    music->setVolume(0.5f);
    auto instance = effect->createInstance3d(glm::vec3(1.0f), 0.0f, glm::vec3(0.0f));
    instance->pause();
    instance->seek(0.2);
    instance->resume();
    instance->setPosition(glm::vec3(2.0f));
    effect->play3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f));
    audio->engine().setVolume(0.3f);
    audio->setListener(glm::vec3(1.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// An instance from createInstance3d owns its source. It starts it at once with the given position,
// velocity and volume, and deletes it on destruction.
TEST_F(AudioTest, OwningInstanceIsAPlacedSourceThatItDeletes) {
    auto effect = audio->loadSoundEffect(tone("effect.wav"));
    const glm::vec3 position(1.0f, 2.0f, 3.0f);
    const glm::vec3 velocity(0.5f, 0.0f, -0.5f);
    auto instance = effect->createInstance3d(position, 0.75f, velocity);
    const ALuint source = instance->handle();
    ASSERT_NE(source, 0u);
    EXPECT_TRUE(instance->owning());
    EXPECT_FALSE(instance->paused());
    EXPECT_EQ(instance->volume(), 0.75f);
    EXPECT_EQ(instance->speed(), 1.0f);
    EXPECT_EQ(instance->position(), position);
    EXPECT_EQ(instance->velocity(), velocity);

    EXPECT_EQ(stateOf(source), AL_PLAYING);
    EXPECT_EQ(vectorOf(source, AL_POSITION), position);
    EXPECT_EQ(vectorOf(source, AL_VELOCITY), velocity);
    EXPECT_EQ(floatOf(source, AL_GAIN), 0.75f);
    // Reference distance 1, rolloff 0.2 and max distance 1e6 are the three numbers in the
    // attenuation formula checked further down.
    EXPECT_EQ(floatOf(source, AL_REFERENCE_DISTANCE), 1.0f);
    EXPECT_EQ(floatOf(source, AL_ROLLOFF_FACTOR), 0.2f);
    EXPECT_EQ(floatOf(source, AL_MAX_DISTANCE), 1e6f);
    // The source's gain cap is the context's gain limit, at least 7, so a volume of 7 set below is
    // not clipped.
    EXPECT_EQ(floatOf(source, AL_MAX_GAIN), alGetFloat(AL_GAIN_LIMIT_SOFT));
    EXPECT_GE(floatOf(source, AL_MAX_GAIN), 7.0f);
    EXPECT_EQ(intOf(source, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(intOf(source, AL_SOURCE_RELATIVE), AL_FALSE);

    instance->setPosition(glm::vec3(-4.0f, 0.0f, 1.0f));
    EXPECT_EQ(vectorOf(source, AL_POSITION), glm::vec3(-4.0f, 0.0f, 1.0f));
    instance->setVolume(7.0f);
    EXPECT_EQ(floatOf(source, AL_GAIN), 7.0f);
    EXPECT_EQ(instance->volume(), 7.0f);

    // Destroying the owning instance must delete its source outright, with no OpenAL error.
    instance.reset();
    EXPECT_FALSE(alIsSource(source));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Uses a 4800-frame tone, 0.1 s long, so the test controls exactly when it ends.
TEST_F(AudioTest, PlayAndForgetPlaysToItsEndAndIsDeletedAtTheNextListenerUpdate) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 4800}));
    ALuint source = 0;
    {
        // play3d returns a non-owning instance by value. Moving it leaves handle 0 behind, and the
        // source must outlive both objects when the scope ends.
        SoundInstance3d oneShot = effect->play3d(glm::vec3(0.0f, 0.0f, -1.0f), 1.0f, glm::vec3(0.0f));
        source = oneShot.handle();
        EXPECT_FALSE(oneShot.owning());
        SoundInstance3d moved(std::move(oneShot));
        EXPECT_EQ(moved.handle(), source);
        EXPECT_EQ(oneShot.handle(), 0u);
    }
    ASSERT_NE(source, 0u);
    EXPECT_EQ(stateOf(source), AL_PLAYING);
    // 2400 frames is half the tone, so the source is still playing when the listener is updated.
    EXPECT_GT(renderLevel(2400), 0.1f);
    audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_TRUE(alIsSource(source)) << "still playing, so not deleted";

    // Another 4800 frames runs past the end (2400 + 4800 > 4800). Only the next setListener call
    // must then delete the stopped one-shot.
    test::renderLoopback(4800);
    EXPECT_EQ(stateOf(source), AL_STOPPED);
    audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_FALSE(alIsSource(source));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Each level is measured against the level at distance 1, so the tone's own amplitude cancels out.
TEST_F(AudioTest, DistanceAttenuationIsInverseDistanceClamped) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 48000}));
    // The instance lives only inside the lambda and is destroyed after rendering, so each
    // measurement hears exactly one voice.
    const auto levelAt = [&](glm::vec3 listener, glm::vec3 source) {
        audio->setListener(listener, glm::vec3(0.0f, 0.0f, -1.0f));
        auto instance = effect->createInstance3d(source, 1.0f, glm::vec3(0.0f));
        return renderLevel();
    };
    const float reference = levelAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    ASSERT_GT(reference, 0.05f);
    struct Case {
        glm::vec3 listener;
        float distance;
        float gain; // 1 / (1 + 0.2 (clamp(d, 1, 1e6) - 1))
    };
    // Worked through the formula: distance 0.5 clamps to 1 and gives 1. Distance 6 gives 1 / (1 +
    // 0.2 * 5) = 0.5. Distance 100 gives 1 / (1 + 0.2 * 99) = 1 / 20.8.
    const Case cases[] = {
        {glm::vec3(0.0f), 0.5f, 1.0f},
        {glm::vec3(0.0f), 1.0f, 1.0f},
        {glm::vec3(0.0f), 6.0f, 0.5f},
        {glm::vec3(0.0f), 100.0f, 1.0f / 20.8f},
        {glm::vec3(10.0f, 3.0f, 4.0f), 6.0f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance << " from " << c.listener.x);
        // The source is always straight ahead of the listener, so the offset-listener case shows
        // that only the relative distance counts.
        const float level = levelAt(c.listener, c.listener + glm::vec3(0.0f, 0.0f, -c.distance));
        // The tolerance is 1% of the expected gain, so small gains get a tight bound too.
        EXPECT_NEAR(level / reference, c.gain, 0.01f * c.gain);
    }
}

// A source at +x is on the right of a listener facing -z, and on the left once the listener faces
// +z. Each side must be more than twice as loud as the other.
TEST_F(AudioTest, ListenerOrientationDecidesTheSide) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 48000}));
    auto instance = effect->createInstance3d(glm::vec3(5.0f, 0.0f, 0.0f), 1.0f, glm::vec3(0.0f));
    const auto [left, right] = renderLevels();
    EXPECT_GT(right, 2.0f * left);
    audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    const auto [turnedLeft, turnedRight] = renderLevels();
    EXPECT_GT(turnedLeft, 2.0f * turnedRight);
    // Looking straight up or down (the free camera at its pitch limits) still mixes cleanly.
    audio->setListener(glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    // With the forward vector straight up, both channels must be finite numbers and still carry
    // sound.
    const auto [upLeft, upRight] = renderLevels();
    EXPECT_TRUE(std::isfinite(upLeft) && std::isfinite(upRight));
    EXPECT_GT(upLeft + upRight, 0.05f);
}

// Quiet 0.05 tones keep volumes up to 7 times below full scale, so the measured ratios are not
// clipped.
TEST_F(AudioTest, VolumesOfVoicesTracksAndTheEngineMultiply) {
    const auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 48000, .amplitudes = {0.05f}}));
    const auto music = audio->loadMusic(tone("music.wav", {.frames = 48000, .amplitudes = {0.05f}}));
    // The track is played and paused at once because its source exists only after the first play.
    // Later cases can then resume it and read its gain.
    music->play();
    music->pause();
    auto instance = effect->createInstance3d(glm::vec3(0.0f, 0.0f, -1.0f), 1.0f, glm::vec3(0.0f));
    // The reference levels are taken at engine volume 1 and voice volume 1, with the other voice
    // paused.
    const float effectReference = renderLevel();
    instance->pause();
    music->play();
    const float musicReference = renderLevel();
    music->pause();
    ASSERT_GT(effectReference, 0.01f);
    ASSERT_GT(musicReference, 0.01f);

    struct Case {
        bool music;
        float master;
        float volume;
    };
    // The expected level is master times volume: master 0.5 with volume 4 gives 2, and any 0 gives
    // exact silence.
    const Case cases[] = {
        {false, 1.0f, 0.5f}, {false, 1.0f, 7.0f}, {false, 0.5f, 1.0f}, {false, 0.5f, 4.0f}, {false, 1.0f, 0.0f},
        {false, 0.0f, 1.0f}, {true, 1.0f, 0.25f}, {true, 0.5f, 1.0f},  {true, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.music ? "music" : "effect") << " master " << c.master << " volume "
                                        << c.volume);
        audio->engine().setVolume(c.master);
        EXPECT_EQ(audio->engine().volume(), c.master);
        float level = 0.0f;
        if (c.music) {
            music->setVolume(c.volume);
            music->play();
            // The source's own gain holds only the track or voice volume. The engine volume is
            // applied separately, as the listener gain.
            EXPECT_EQ(floatOf(music->handle(), AL_GAIN), c.volume);
            level = renderLevel() / musicReference;
            music->pause();
        } else {
            instance->setVolume(c.volume);
            instance->resume();
            EXPECT_EQ(floatOf(instance->handle(), AL_GAIN), c.volume);
            level = renderLevel() / effectReference;
            instance->pause();
        }
        const float expected = c.master * c.volume;
        // Zero is compared exactly, not within a tolerance: a muted voice must render nothing at
        // all.
        if (expected == 0.0f) {
            EXPECT_EQ(level, 0.0f) << "a volume of 0 is exact silence";
        } else {
            EXPECT_NEAR(level, expected, 0.01f * expected);
        }
    }
}

// setVolume writes the listener gain only when the value differs from the one it last set. After
// an outside write of 0.25, setting 0.5 again leaves 0.25, but 0.8 is written.
TEST_F(AudioTest, UnchangedGlobalVolumeLeavesTheEngineAlone) {
    float gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(audio->engine().volume(), 1.0f);
    audio->engine().setVolume(0.5f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
    alListenerf(AL_GAIN, 0.25f);
    audio->engine().setVolume(0.5f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.25f);
    audio->engine().setVolume(0.8f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.8f);
}

// Offsets are in sample frames at 48 kHz; the sound lasts one second.
TEST_F(AudioTest, PauseResumeAndSeek) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = rate}));
    auto instance = effect->createInstance3d(glm::vec3(0.0f, 0.0f, -1.0f), 1.0f, glm::vec3(0.0f));
    const ALuint source = instance->handle();
    ASSERT_NE(source, 0u);
    // Builds a step action that only renders the given number of frames and ignores the instance.
    const auto render = [](int frames) { return [frames](SoundInstance&) { test::renderLoopback(frames); }; };
    struct Step {
        const char* what;
        std::function<void(SoundInstance&)> act;
        ALint state;
        bool paused;
        std::optional<ALint> offset;
    };
    // Offsets are traced in frames. 4800 rendered frames gives 4800; a seek to 0.75 s gives 36000.
    // Seeks clamp to 0 and rate - 1 = 47999. A resume after the sound has ended starts from a
    // pending seek, or else from frame 0.
    const Step steps[] = {
        {"render 0.1 s", render(4800), AL_PLAYING, false, 4800},
        {"pause", [](SoundInstance& i) { i.pause(); }, AL_PAUSED, true, 4800},
        {"render while paused", render(4800), AL_PAUSED, true, 4800},
        {"seek while paused", [](SoundInstance& i) { i.seek(0.5); }, AL_PAUSED, true, 24000},
        {"resume", [](SoundInstance& i) { i.resume(); }, AL_PLAYING, false, 24000},
        {"seek while playing", [](SoundInstance& i) { i.seek(0.25); }, AL_PLAYING, false, 12000},
        {"resume while playing keeps the seek", [](SoundInstance& i) { i.resume(); }, AL_PLAYING, false, 12000},
        {"render to the end", render(rate), AL_STOPPED, false, std::nullopt},
        {"seek after the end", [](SoundInstance& i) { i.seek(0.75); }, AL_STOPPED, false, std::nullopt},
        {"resume plays again from the seek", [](SoundInstance& i) { i.resume(); }, AL_PLAYING, false, 36000},
        {"render to the end again", render(rate), AL_STOPPED, false, std::nullopt},
        {"resume without a seek starts over", [](SoundInstance& i) { i.resume(); }, AL_PLAYING, false, 0},
        {"pause again", [](SoundInstance& i) { i.pause(); }, AL_PAUSED, true, 0},
        {"seek past the end is clamped", [](SoundInstance& i) { i.seek(100.0); }, AL_PAUSED, true, rate - 1},
        {"seek before the start is clamped", [](SoundInstance& i) { i.seek(-3.0); }, AL_PAUSED, true, 0},
        {"seek exactly to the end", [](SoundInstance& i) { i.seek(1.0); }, AL_PAUSED, true, rate - 1},
    };
    // Steps run in order on one source, and each builds on the state left by the one before.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(*instance);
        EXPECT_EQ(stateOf(source), step.state);
        EXPECT_EQ(instance->paused(), step.paused);
        if (step.offset) {
            EXPECT_EQ(intOf(source, AL_SAMPLE_OFFSET), *step.offset);
        }
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
}

// A half-second track is used, so rendering one second runs past its end.
TEST_F(AudioTest, MusicStartsOnceResumesAfterPauseAndLoopsWhenAsked) {
    auto music = audio->loadMusic(tone("music.wav", {.frames = rate / 2}));
    // The source is created only by the first play, which is why setters alone leave the handle at
    // 0.
    EXPECT_EQ(music->handle(), 0u);
    EXPECT_FALSE(music->looping());
    EXPECT_EQ(music->volume(), 1.0f);
    EXPECT_EQ(music->speed(), 1.0f);
    EXPECT_EQ(music->pan(), 0.0f);
    music->setLooping(true);
    music->setVolume(0.3f);
    EXPECT_EQ(music->handle(), 0u) << "setting values does not start the track";

    music->play();
    const ALuint source = music->handle();
    ASSERT_NE(source, 0u);
    EXPECT_EQ(stateOf(source), AL_PLAYING);
    EXPECT_EQ(intOf(source, AL_LOOPING), AL_TRUE);
    EXPECT_EQ(floatOf(source, AL_GAIN), 0.3f);
    EXPECT_EQ(floatOf(source, AL_PITCH), 1.0f);
    // Relative placement with rolloff 0 keeps the track at the listener, unattenuated.
    EXPECT_EQ(intOf(source, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_EQ(floatOf(source, AL_ROLLOFF_FACTOR), 0.0f);

    test::renderLoopback(4800);
    // play on a track that is playing must not restart it: the offset stays at the 4800 rendered
    // frames.
    music->play();
    EXPECT_EQ(music->handle(), source);
    EXPECT_EQ(stateOf(source), AL_PLAYING);
    EXPECT_EQ(intOf(source, AL_SAMPLE_OFFSET), 4800) << "a playing track is not restarted";

    music->pause();
    EXPECT_TRUE(music->paused());
    EXPECT_EQ(stateOf(source), AL_PAUSED);
    // Rendering while paused must not advance the offset, so play resumes at 4800.
    test::renderLoopback(4800);
    music->play();
    EXPECT_FALSE(music->paused());
    EXPECT_EQ(stateOf(source), AL_PLAYING);
    EXPECT_EQ(intOf(source, AL_SAMPLE_OFFSET), 4800) << "resumed where it was paused";

    // Far from the listener, the track is as loud as on it: it moves with the listener.
    const float level = renderLevel();
    // Moving the listener 500 units away must change the track's level by less than 1%.
    audio->setListener(glm::vec3(500.0f, 0.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_NEAR(renderLevel(), level, 0.01f * level);

    // One second is two lengths of the track, so a looping track is still playing afterwards.
    test::renderLoopback(rate);
    EXPECT_EQ(stateOf(source), AL_PLAYING) << "looping past its end";
    // Loop and volume changes reach the existing source at once, and the next second runs the
    // track out.
    music->setLooping(false);
    music->setVolume(0.6f);
    EXPECT_EQ(intOf(source, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(floatOf(source, AL_GAIN), 0.6f);
    test::renderLoopback(rate);
    EXPECT_EQ(stateOf(source), AL_STOPPED);
    music->play();
    EXPECT_EQ(stateOf(source), AL_STOPPED) << "an ended track is neither paused nor restarted";
}

// The looping flag is read when a voice is created and is not pushed to voices that already exist.
TEST_F(AudioTest, LoopingFlagAppliesToVoicesPlayedAfterwards) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 4800}));
    auto before = effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f));
    effect->setLooping(true);
    EXPECT_TRUE(effect->looping());
    auto after = effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f));
    EXPECT_EQ(intOf(before->handle(), AL_LOOPING), AL_FALSE);
    EXPECT_EQ(intOf(after->handle(), AL_LOOPING), AL_TRUE);
    // Three lengths of the 4800-frame tone: a voice that does not loop has surely stopped, and one
    // that loops is still playing.
    test::renderLoopback(3 * 4800);
    EXPECT_EQ(stateOf(before->handle()), AL_STOPPED);
    EXPECT_EQ(stateOf(after->handle()), AL_PLAYING);
    effect->setLooping(false);
    auto last = effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f));
    EXPECT_EQ(intOf(last->handle(), AL_LOOPING), AL_FALSE);
}

// Sound effects always become one channel. Music keeps one or two channels, and a three-channel
// file is mixed down to one.
TEST_F(AudioTest, EffectsAreMixedDownToMonoAndMusicKeepsStereo) {
    struct Case {
        const char* file;
        bool music;
        std::vector<float> amplitudes;
        test::SoundFormat format;
        ALint channels;
    };
    const Case cases[] = {
        {"effect_mono.wav", false, {0.3f}, test::SoundFormat::WavFloat, 1},
        {"effect_stereo.wav", false, {0.4f, 0.2f}, test::SoundFormat::WavPcm16, 1},
        {"effect_stereo.ogg", false, {0.4f, 0.2f}, test::SoundFormat::OggVorbis, 1},
        {"music_mono.ogg", true, {0.3f}, test::SoundFormat::OggVorbis, 1},
        {"music_stereo.wav", true, {0.4f, 0.2f}, test::SoundFormat::WavFloat, 2},
        {"music_three.wav", true, {0.4f, 0.2f, 0.3f}, test::SoundFormat::WavFloat, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file is 0.5 s at 22050 Hz, which checks that the buffer keeps the file's own rate.
        const auto path = tone(c.file, {.sampleRate = 22050, .frames = 11025, .amplitudes = c.amplitudes,
                                        .format = c.format});
        const auto expectChannels = [&](ALuint source) {
            const auto buffer = static_cast<ALuint>(intOf(source, AL_BUFFER));
            EXPECT_EQ(bufferInfo(buffer, AL_CHANNELS), c.channels);
            EXPECT_EQ(bufferInfo(buffer, AL_FREQUENCY), 22050);
            // The buffer holds 4-byte float samples: stereo music takes 11025 * 4 * 2 = 88200
            // bytes.
            EXPECT_EQ(bufferInfo(buffer, AL_SIZE), 11025 * 4 * c.channels);
        };
        if (c.music) {
            auto music = audio->loadMusic(path);
            music->play();
            expectChannels(music->handle());
        } else {
            auto effect = audio->loadSoundEffect(path);
            // The temporary instance lives until the end of this statement, so its source still
            // exists while the checks run.
            expectChannels(effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f))->handle());
        }
    }

    // Levels of the down-mix: (0.4 + 0.2) / 2 sounds as loud as 0.3 in mono, and is placed in space.
    const auto mono = audio->loadSoundEffect(tone("mono.wav", {.frames = rate, .amplitudes = {0.3f}}));
    // A stereo file loaded as an effect is stored as mono: rate * 4 bytes for one second.
    const auto stereo = audio->loadSoundEffect(tone("stereo.wav", {.frames = rate, .amplitudes = {0.4f, 0.2f}}));
    for (const auto* effect : {mono.get(), stereo.get()}) {
        EXPECT_EQ(bufferInfo(effect->samples().name(), AL_CHANNELS), 1);
        EXPECT_EQ(bufferInfo(effect->samples().name(), AL_SIZE), rate * 4);
        EXPECT_EQ(bufferInfo(effect->samples().name(), AL_FREQUENCY), rate);
        EXPECT_EQ(effect->samples().frameCount(), rate);
    }
    const auto levelOf = [&](SoundEffect& effect, glm::vec3 position) {
        auto instance = effect.createInstance3d(position, 1.0f, glm::vec3(0.0f));
        return renderLevel();
    };
    const float monoLevel = levelOf(*mono, glm::vec3(0.0f, 0.0f, -1.0f));
    // The down-mix averages the channels: (0.4 + 0.2) / 2 = 0.3 must match the mono tone within
    // 1%. At distance 100 it must fall to 1 / 20.8, which shows it is still placed in space.
    EXPECT_NEAR(levelOf(*stereo, glm::vec3(0.0f, 0.0f, -1.0f)), monoLevel, 0.01f * monoLevel);
    EXPECT_NEAR(levelOf(*stereo, glm::vec3(0.0f, 0.0f, -100.0f)), monoLevel / 20.8f, 0.01f * monoLevel / 20.8f);
}

TEST_F(AudioTest, BadFilesAreFatalErrorsNamingTheFileAndTheReason) {
    // A directory with a sound-file name and a file of plain text must both be refused as
    // unrecognised formats.
    std::filesystem::create_directory(directory.path() / "folder.ogg");
    std::ofstream(directory.path() / "empty.ogg").flush();
    std::ofstream(directory.path() / "text.wav") << "RIFF? no, just text\n";
    // A valid file with zero frames loads and decodes, but must still be refused for holding no
    // samples.
    test::writeTone(directory.path() / "silent.wav", {.frames = 0});
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"missing.ogg", "System error : No such file or directory."},
        {"empty.ogg", "Format not recognised."},
        {"text.wav", "Format not recognised."},
        {"folder.ogg", "Format not recognised."},
        {"silent.wav", "the file holds no samples"},
    };
    for (const auto& c : cases) {
        const auto path = (directory.path() / c.file).string();
        for (const bool music : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (music ? " as music" : " as sound effect"));
            // Only the start of the message is fixed, so the text that follows the reason is not
            // checked.
            const std::string expected = fmt::format("FATAL: Failed to load {} from '{}': {}\n",
                                                     music ? "music" : "sound effect", path, c.reason);
            try {
                if (music) {
                    audio->loadMusic(path);
                } else {
                    audio->loadSoundEffect(path);
                }
                // Reaching this line means the load did not throw.
                ADD_FAILURE() << "loaded";
            } catch (const std::runtime_error& error) {
                EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
            }
        }
    }
}

// A sound lives in one OpenAL buffer of at most 2^31 - 1 bytes (float samples). The length in the
// file's header decides before anything is decoded: these files announce far more frames than they
// hold, so a sound refused here would otherwise decode and load.
TEST_F(AudioTest, LengthInTheHeaderIsCheckedBeforeDecoding) {
    using Channels = SampleBuffer::Channels;
    // 2^31 - 1 bytes split into frames of 2 * 4 bytes gives 268435455.875, so 268435455 frames
    // fit. With 4 bytes per frame it is 536870911.
    constexpr int64_t stereoLimit = 268435455; // frames of two float channels that fit
    constexpr int64_t monoLimit = 536870911;
    struct Case {
        int64_t declared;
        Channels channels;
        bool loads;
    };
    const Case cases[] = {
        {stereoLimit, Channels::MonoOrStereo, true},
        {stereoLimit + 1, Channels::MonoOrStereo, false},
        {stereoLimit + 1, Channels::Mono, true}, // an effect is mixed down to one channel
        {monoLimit, Channels::Mono, true},
        {monoLimit + 1, Channels::Mono, false},
        {int64_t(1) << 35, Channels::MonoOrStereo, false},
    };
    for (const auto& [declared, channels, loads] : cases) {
        const bool music = channels == Channels::MonoOrStereo;
        SCOPED_TRACE(fmt::format("{} frames as {}", declared, music ? "music" : "sound effect"));
        // The file really holds 1000 frames. Only its header is rewritten to announce the declared
        // length.
        const auto path = tone("long.flac", {.frames = 1000, .amplitudes = {0.2f, 0.2f}, .format = test::SoundFormat::Flac16});
        test::declareFlacLength(path, declared);
        const char* kind = music ? "music" : "sound effect";
        try {
            // The channel mode, not the file's own channels, decides the size limit: stereo frames
            // loaded as Mono are checked against the mono limit.
            const SampleBuffer sound(path, channels, kind);
            EXPECT_TRUE(loads) << "loaded";
            // A load that passes the check yields the frames the file really holds, not the
            // declared count.
            EXPECT_EQ(sound.frameCount(), 1000);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(loads) << error.what();
            const std::string expected = fmt::format("FATAL: Failed to load {} from '{}': the sound is too long\n", kind, path);
            EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
        }
    }
}

// The engine holds the error stream back while it probes for a device and then gives it back; a
// failure to give it back is reported, and the stream stays where it was.
TEST(AudioStreamTest, RestoringTheErrorStreamIsCheckedAndAFailureLogged) {
    test::TemporaryDirectory directory;
    const auto held = directory.path() / "held.txt";
    const auto original = directory.path() / "original.txt";
    const auto contentOf = [](const std::filesystem::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* name;
        bool validSaved;
    };
    // The first case gives a valid descriptor to restore. The second passes -1, which the restore
    // cannot use.
    for (const auto& [name, validSaved] : {Case{"restored", true}, Case{"saved descriptor invalid", false}}) {
        SCOPED_TRACE(name);
        // target plays the held-back stream. saved is the descriptor the stream should write to
        // again.
        const int target = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int saved = validSaved ? ::open(original.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
        ASSERT_GE(target, 0);
        test::LogCapture log;
        EXPECT_EQ(restoreStream(saved, target), validSaved);
        // The write goes through target. On success it lands in original.txt, so the restore has
        // pointed target at the file that saved referred to.
        ASSERT_EQ(::write(target, "x", 1), 1);
        ::close(target);
        if (validSaved) {
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(contentOf(original), "x") << "the stream writes where it wrote before";
            EXPECT_EQ(contentOf(held), "");
            // F_GETFD returns -1 on a closed descriptor, so the restore must close saved after
            // using it.
            EXPECT_EQ(::fcntl(saved, F_GETFD), -1) << "the saved descriptor is closed";
        } else {
            EXPECT_TRUE(log.text().starts_with("[ERR src/main/Audio.cpp:")) << log.text();
            EXPECT_NE(log.text().find(
                          "]: Failed to restore the error stream after the audio device probe: Bad file descriptor\n"),
                      std::string::npos)
                << log.text();
            EXPECT_EQ(contentOf(held), "x") << "the stream stays where it was";
        }
    }
}

// A very short tone is used, and nothing is rendered, so every voice stays busy until the pool
// runs out.
TEST_F(AudioTest, WhenNoVoiceIsFreeTheInstanceHasHandleZeroAndStillWorks) {
    auto effect = audio->loadSoundEffect(tone("effect.wav", {.frames = 480}));
    std::vector<std::unique_ptr<SoundInstance3d>> instances;
    test::LogCapture log;
    // Creates instances until one comes back with handle 0. The cap of 4096 stops the loop if
    // sources never run out.
    while (instances.size() < 4096 && (instances.empty() || instances.back()->handle() != 0)) {
        instances.push_back(effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f)));
    }
    ASSERT_EQ(instances.back()->handle(), 0u);
    // Running out is logged exactly once, even though the failing call is the last in a long
    // series.
    EXPECT_EQ(test::splitLines(log.text()).size(), 1u) << log.text();
    EXPECT_NE(log.text().find("No audio voice is free: a sound is not played"), std::string::npos);
    // An instance without a voice must accept every call and still report the volume and position
    // given to it.
    auto& silent = *instances.back();
    silent.pause();
    silent.seek(0.1);
    silent.setVolume(0.5f);
    silent.setPosition(glm::vec3(1.0f));
    silent.resume();
    EXPECT_EQ(silent.volume(), 0.5f);
    EXPECT_EQ(silent.position(), glm::vec3(1.0f));
    EXPECT_EQ(effect->play3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f)).handle(), 0u);

    // Destroying the first owning instance frees its source, so the next instance gets a voice
    // again.
    instances.front().reset();
    EXPECT_NE(effect->createInstance3d(glm::vec3(0.0f), 1.0f, glm::vec3(0.0f))->handle(), 0u);
}

TEST_F(AudioTest, SceneAudioStopsItsVoicesBeforeDeletingItsSounds) {
    // The scene is held in an optional, so reset() destroys it at a chosen point while the engine
    // is still alive.
    std::optional<SceneAudio> scene(std::in_place);
    scene->music = audio->loadMusic(tone("ambiance.wav"));
    scene->dieselBus = audio->loadSoundEffect(tone("diesel_bus.wav"));
    scene->engine = audio->loadSoundEffect(tone("car_engine.wav"));
    scene->spaceshipHum = audio->loadSoundEffect(tone("ufo_hum.wav"));
    scene->carTrunk = audio->loadSoundEffect(tone("car_trunk.wav"));
    scene->trashCan = audio->loadSoundEffect(tone("trash_can.wav"));
    scene->scifi = audio->loadSoundEffect(tone("ufo_scifi.wav"));
    const glm::vec3 zero(0.0f);
    scene->blueCarInstance = scene->engine->createInstance3d(zero, 0.0f, zero);
    scene->blueVanInstance = scene->dieselBus->createInstance3d(zero, 0.0f, zero);
    scene->whiteVanInstance = scene->dieselBus->createInstance3d(zero, 0.0f, zero);
    scene->ufoHumInstance = scene->spaceshipHum->createInstance3d(zero, 0.0f, zero);
    scene->ufoSciFiInstance = scene->scifi->createInstance3d(zero, 0.0f, zero);
    scene->music->play();
    // The one-shot's handle is kept after its non-owning instance has gone, so the scene must
    // clean up this voice as well.
    const ALuint oneShot = scene->trashCan->play3d(zero, 1.0f, zero).handle();

    std::vector<ALuint> sources{scene->music->handle(),          oneShot,
                                scene->blueCarInstance->handle(), scene->blueVanInstance->handle(),
                                scene->whiteVanInstance->handle(), scene->ufoHumInstance->handle(),
                                scene->ufoSciFiInstance->handle()};
    // Two instances share the diesel bus buffer, so that buffer is listed twice and must be gone
    // both times.
    std::vector<ALuint> buffers;
    for (const ALuint source : sources) {
        ASSERT_TRUE(alIsSource(source));
        buffers.push_back(static_cast<ALuint>(intOf(source, AL_BUFFER)));
    }
    // OpenAL refuses to delete a buffer that a source still uses. No sources or buffers left and
    // no error therefore mean the voices were stopped and deleted first.
    scene.reset();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_FALSE(alIsSource(sources[i])) << i;
        EXPECT_FALSE(alIsBuffer(buffers[i])) << i;
    }
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

} // namespace
