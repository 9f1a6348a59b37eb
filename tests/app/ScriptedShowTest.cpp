// The scripted show on its timeline, with the built sounds on OpenAL's loopback device and a scene
// without GPU data: what the settings, the spare lights and the voices hold at given show times.
#include "Application.hpp"
#include "ScriptedShow.hpp"
#include "Settings.hpp"
#include "Timeline.hpp"
#include "scene/Scene.hpp"

#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/SourceQueries.hpp"

#include <AL/al.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>

namespace {

// The scene's own lights come first in the light array; every spare record sits after these two,
// which is why spare(i) adds this offset.
constexpr std::size_t kOwnLights = 2;
// Rest position of the "Dumpster.Sound" node built by makeScene; the one-shot sounds are expected
// to play exactly here.
const glm::vec3 kDumpster(4.0f, 0.5f, -2.0f);

using test::floatOf;
using test::intOf;
using test::stateOf;
using test::vectorOf;

// Every OpenAL source that exists now.
std::set<ALuint> sources() {
    // Probes every name from 1 to 1023 with alIsSource; a source whose name is outside that range
    // is not found. Tests take a snapshot before and after an update and compare the two sets.
    std::set<ALuint> found;
    for (ALuint name = 1; name < 1024; ++name) {
        if (alIsSource(name)) {
            found.insert(name);
        }
    }
    return found;
}

// Two lights of the scene's own, then the spare records, with a "Dumpster.Sound" node when asked.
std::unique_ptr<scene::Scene> makeScene(bool withDumpster) {
    // Object 1 is the dumpster. Objects 0 and 2 are left default, so only a lookup through
    // animatedNodes finds the dumpster.
    scene::SceneData data;
    data.objects.resize(3);
    data.objects[1].name = "Dumpster.Sound";
    // Translation applied after the rotation, so the matrix's translation column is kDumpster
    // alone; the 0.7 rad turn must not move the rest position.
    data.objects[1].worldTransform = glm::translate(glm::mat4(1.0f), kDumpster) *
                                     glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    // The entry's first field is the object index (1 here). Leaving the entry out is what makes
    // createSceneAnimation warn and fall back to the origin.
    if (withDumpster) {
        data.animatedNodes["Dumpster.Sound"] = {1, 0};
    }
    // The spare records are left default-constructed. Only the own lights are filled, so a test
    // can see that the show leaves them alone.
    data.lights.resize(kOwnLights + scene::kSpareLights);
    for (std::size_t i = 0; i < kOwnLights; ++i) {
        // Light i gets (i+1, i+1, i+1), so lights[1] is (2, 2, 2), which the spiral test checks is
        // untouched.
        data.lights[i].position = glm::vec3(static_cast<float>(i) + 1.0f);
        data.lights[i].color = glm::vec3(3.0f);
        data.lights[i].radius = 19.0f;
        data.lights[i].k = scene::kSceneLightK;
    }
    return std::make_unique<scene::Scene>(std::move(data), scene::GpuData{});
}

class ScriptedShowTest : public ::testing::Test {
protected:
    // Loopback audio must be chosen before Audio::create opens a device. The log capture wraps
    // only createSceneAnimation, so setUpLog holds just what scheduling logged.
    void SetUp() override {
        test::useLoopbackAudio();
        audio = Audio::create();
        sounds = loadSceneAudio(*audio, VELMORA_SOURCE_DIR "/resources/audio");
        scene = makeScene(true);
        test::LogCapture log;
        createSceneAnimation(timeline, settings, *scene, sounds);
        setUpLog = log.text();
    }

    // Runs the clock from where it stands to `to` in frames of `frameMs`.
    void playTo(int64_t to, int64_t frameMs = 16) {
        // Advances from timeline.lastTime(), clipping the last step to `to`: from 0 to 40 with 16
        // ms frames updates at 16, 32 and 40. When `to` is not past lastTime, nothing runs.
        for (int64_t now = timeline.lastTime(); now < to;) {
            now = std::min(now + frameMs, to);
            timeline.update(now);
        }
    }

    // Index of the i-th spare record past the scene's own lights.
    const scene::UberLight& spare(std::size_t i) const { return scene->lights[kOwnLights + i]; }

    std::unique_ptr<Audio> audio;
    SceneAudio sounds;
    std::unique_ptr<scene::Scene> scene;
    Settings settings;
    Timeline timeline;
    std::string setUpLog;
};

// Twenty entries in start order. A duration of 0 marks a callback entry, and the test also demands
// that an entry has a callback exactly when it has no prototype.
TEST_F(ScriptedShowTest, TwentyEntriesAtTheirStartsWithTheirDurations) {
    EXPECT_EQ(setUpLog.find("WRN"), std::string::npos) << setUpLog;
    struct Expected {
        int64_t startMs;
        uint32_t durationMs; // 0: a callback
    };
    const std::vector<Expected> expected{
        {41, 0},         {20833, 1000},  {25833, 0},     {29458, 1000}, {29458, 1000},
        {30500, 300},    {42500, 500},   {43166, 1800},  {46000, 500},  {46958, 0},
        {47916, 500},    {50416, 9200},  {63666, 1000},  {78333, 1000}, {84333, 1000},
        {91666, 0},      {107250, 1000}, {108250, 0},    {130000, 300}, {137500, 0},
    };
    const auto& entries = timeline.scheduled();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].startMs, expected[i].startMs);
        // An entry without a prototype counts as duration 0, so callback entries match the zeros
        // in the table.
        EXPECT_EQ(entries[i].prototype ? entries[i].prototype->duration() : 0u, expected[i].durationMs);
        EXPECT_EQ(static_cast<bool>(entries[i].callback), expected[i].durationMs == 0);
    }
    // Scheduling alone runs nothing and leaves the clock at 0.
    EXPECT_EQ(timeline.runningCount(), 0u);
    EXPECT_EQ(timeline.lastTime(), 0);
}

// Dirties settings and spare lights first, so the reset at 41 ms must visibly put them back;
// bloomThreshold, debugCamera and msaaSamples are among the values it must not touch.
TEST_F(ScriptedShowTest, ResetAtFrameOneRestoresTheGroupsAndStartsTheMusicAndTheVans) {
    // Values the reset must put back, and some it must leave alone.
    settings.sun.elevation = -30.0f;
    settings.sun.power = 2.0f;
    settings.fogDensity = 0.5f;
    settings.fogSamples = 8;
    settings.skyTint = glm::vec3(0.5f);
    settings.skyEv = -1.0f;
    settings.tonemap.evMin = -2.0f;
    settings.tonemap.saturation = 0.0f;
    settings.masterVolume = 0.1f;
    settings.ufoVolume = 3.0f;
    settings.blobBaseRadius = 0.9f;
    settings.bloomThreshold = 3.0f;
    settings.debugCamera = false;
    settings.msaaSamples = 1;
    for (std::size_t i = 0; i < scene::kSpareLights; ++i) {
        scene->lights[kOwnLights + i].position = glm::vec3(1.0f);
        scene->lights[kOwnLights + i].color = glm::vec3(1.0f);
        scene->lights[kOwnLights + i].radius = 2.0f;
        scene->lights[kOwnLights + i].k = 0.3f;
    }
    sounds.ufoSciFiInstance->setVolume(5.0f);

    // 0 and 40 ms are before the first entry at 41 ms, so every dirtied value must still stand.
    timeline.update(0);
    timeline.update(40);
    EXPECT_EQ(settings.sun.elevation, -30.0f) << "nothing has run at 40 ms";
    EXPECT_EQ(settings.blobDispersionXZ, 1.0f);
    EXPECT_FALSE(settings.risingLights);
    EXPECT_EQ(sounds.music->handle(), 0u) << "the music has not started";
    // Both van voices exist but are paused before the reset starts them.
    EXPECT_EQ(stateOf(sounds.whiteVanInstance->handle()), AL_PAUSED);
    EXPECT_EQ(stateOf(sounds.blueVanInstance->handle()), AL_PAUSED);

    // Exactly the start of the first callback entry, which runs the reset.
    timeline.update(41);
    const Settings defaults;
    EXPECT_EQ(settings.sun.elevation, 40.0f);
    EXPECT_EQ(settings.sun.power, defaults.sun.power);
    EXPECT_EQ(settings.sun.color, defaults.sun.color);
    EXPECT_EQ(settings.fogDensity, defaults.fogDensity);
    EXPECT_EQ(settings.fogSamples, defaults.fogSamples);
    EXPECT_EQ(settings.skyTint, defaults.skyTint);
    EXPECT_EQ(settings.skyEv, defaults.skyEv);
    EXPECT_EQ(settings.tonemap.evMin, defaults.tonemap.evMin);
    EXPECT_EQ(settings.tonemap.saturation, defaults.tonemap.saturation);
    EXPECT_EQ(settings.masterVolume, defaults.masterVolume);
    EXPECT_EQ(settings.ambientVolume, defaults.ambientVolume);
    EXPECT_EQ(settings.ufoVolume, 0.0f);
    // The reset restores only its own groups; values outside them keep what the test set.
    EXPECT_EQ(settings.bloomThreshold, 3.0f) << "not a group of the show";
    EXPECT_FALSE(settings.debugCamera);
    EXPECT_EQ(settings.msaaSamples, 1u);

    // The blob values are set to the show's starting values, not the Settings defaults:
    // blobDispersionXZ was 1.0 just before and becomes 0.2.
    EXPECT_EQ(settings.blobDispersionXZ, 0.2f);
    EXPECT_EQ(settings.blobDispersionY, 0.7f);
    EXPECT_EQ(settings.blobDispersionPower, 1.0f);
    EXPECT_EQ(settings.blobAnimationSpeed, 2.0f);
    EXPECT_EQ(settings.blobBaseRadius, 0.1f);
    EXPECT_EQ(settings.blobMaxRadius, 0.4f);
    EXPECT_TRUE(settings.risingLights);
    EXPECT_EQ(settings.whiteVanVolume, 1.0f);
    EXPECT_EQ(settings.blueVanVolume, 1.0f);
    EXPECT_EQ(settings.blueCarVolume, 1.0f);
    // Every spare record is zeroed, including the fields the test set to nonzero values.
    for (std::size_t i = 0; i < scene::kSpareLights; ++i) {
        ASSERT_EQ(spare(i).position, glm::vec3(0.0f)) << i;
        ASSERT_EQ(spare(i).color, glm::vec3(0.0f)) << i;
        ASSERT_EQ(spare(i).radius, 0.0f) << i;
        ASSERT_EQ(spare(i).k, 0.0f) << i;
    }
    // The own lights keep the colour makeScene gave them.
    EXPECT_EQ(scene->lights[0].color, glm::vec3(3.0f)) << "the scene's own lights stay";

    // The audio side: the music plays (and is heard), the vans play from their offsets, the sci-fi
    // effect is silent.
    ASSERT_NE(sounds.music->handle(), 0u);
    EXPECT_EQ(stateOf(sounds.music->handle()), AL_PLAYING);
    // Renders 4800 frames of the loopback mix and takes the peak of channel 0 of a two-channel
    // buffer; any nonzero peak means the music reaches the output.
    EXPECT_GT(test::channelPeak(test::renderLoopback(4800), 2, 0), 0.0f) << "the music is heard";
    EXPECT_EQ(stateOf(sounds.whiteVanInstance->handle()), AL_PLAYING);
    EXPECT_EQ(stateOf(sounds.blueVanInstance->handle()), AL_PLAYING);
    // Vans start from their offsets (16 s and 11 s) with 0.2 s slack.
    EXPECT_NEAR(floatOf(sounds.whiteVanInstance->handle(), AL_SEC_OFFSET), 16.0f, 0.2f);
    EXPECT_NEAR(floatOf(sounds.blueVanInstance->handle(), AL_SEC_OFFSET), 11.0f, 0.2f);
    EXPECT_FALSE(sounds.whiteVanInstance->paused());
    // The 5.0 set before the reset is brought back to 0 both on the instance and on the OpenAL
    // gain.
    EXPECT_EQ(sounds.ufoSciFiInstance->volume(), 0.0f);
    EXPECT_EQ(floatOf(sounds.ufoSciFiInstance->handle(), AL_GAIN), 0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Steps must stay in ascending ms order: the loop only moves the clock forward, and each step is
// reached exactly because the last frame is clipped to step.ms.
TEST_F(ScriptedShowTest, SettingsFollowTheScript) {
    struct Step {
        int64_t ms;
        std::function<void(const Settings&)> check;
    };
    // Between its ends a tween's value is taken at whole milliseconds: allow one.
    const auto near = [](float expected, float oneMs = 2e-3f) {
        return [expected, oneMs](float actual) { EXPECT_NEAR(actual, expected, oneMs); };
    };
    const Step steps[] = {
        {20833, [&](const Settings& s) { EXPECT_EQ(s.whiteVanVolume, 1.0f); }},
        {21333, [&](const Settings& s) {
             // 21333 is 500 ms into the 1000 ms entry at 20833, so the three volumes are half way
             // from 1 to 0.
             near(0.5f)(s.whiteVanVolume);
             near(0.5f)(s.blueVanVolume);
             near(0.5f)(s.blueCarVolume);
         }},
        {21833, [&](const Settings& s) {
             // 20833 + 1000 is the end, where the values are exact.
             EXPECT_EQ(s.whiteVanVolume, 0.0f);
             EXPECT_EQ(s.blueVanVolume, 0.0f);
             EXPECT_EQ(s.blueCarVolume, 0.0f);
         }},
        // Both blob tweens of frame 707 step every frame, the one added first last: its 0.6 stays.
        {29958, [&](const Settings& s) {
             // 29958 is half way through the two 1000 ms entries that both start at 29458.
             near(0.45f)(s.blobDispersionXZ);
             near(0.5f)(s.blobMaxRadius);
         }},
        {30500, [&](const Settings& s) {
             // Both 29458 tweens have ended at 30458, and the 300 ms entry at 30500 has only just
             // started.
             EXPECT_EQ(s.blobDispersionXZ, 0.7f);
             EXPECT_EQ(s.blobMaxRadius, 0.6f);
             EXPECT_EQ(s.blobDispersionY, 0.7f);
             EXPECT_EQ(s.blobDispersionPower, 1.0f);
         }},
        {30650, [&](const Settings& s) {
             // 30650 is half of the 300 ms entry starting at 30500.
             near(0.8f)(s.blobDispersionXZ);
             near(0.8f)(s.blobDispersionY);
             near(0.9f)(s.blobDispersionPower);
         }},
        {42750, [&](const Settings& s) { near(0.5f)(s.whiteVanVolume); }},
        {43466, [&](const Settings& s) { // half way out
             near(1.2f)(s.blobDispersionXZ);
             near(3.0f)(s.blobAnimationSpeed);
         }},
        {44966, [&](const Settings& s) { // back
             EXPECT_EQ(s.blobDispersionXZ, 0.9f);
             EXPECT_EQ(s.blobMaxRadius, 0.5f);
             EXPECT_EQ(s.blobAnimationSpeed, 2.0f);
         }},
        {46500, [&](const Settings& s) {
             EXPECT_EQ(s.blobDispersionXZ, 0.2f);
             EXPECT_EQ(s.blobDispersionY, 0.5f);
             EXPECT_EQ(s.blobDispersionPower, 1.0f);
             EXPECT_EQ(s.blobMaxRadius, 0.3f);
         }},
        {48416, [&](const Settings& s) { EXPECT_EQ(s.whiteVanVolume, 0.0f); }},
        {55016, [&](const Settings& s) { // half of the sunset: the sun at 8 degrees, still day
             // 55016 is half of the 9200 ms sunset from 50416. The sun moves from 40 to -24
             // degrees, so half way is 8. The tolerance is 1.5 ms worth of that 64-degree change.
             near(8.0f, 64.0f / 9200.0f * 1.5f)(s.sun.elevation);
             near(-12.47393f)(s.tonemap.evMin);
             near(0.015f)(s.fogDensity);
             near(0.245f)(s.fogHeightFalloff);
             near(0.2f)(s.ambientVolume);
         }},
        {59616, [&](const Settings& s) {
             // 50416 + 9200 is the sunset's end, so exact end values are expected.
             EXPECT_EQ(s.sun.elevation, -24.0f);
             EXPECT_EQ(s.tonemap.evMin, -14.0f);
             EXPECT_EQ(s.tonemap.evMax, 1.0f);
             EXPECT_EQ(s.fogDensity, 0.2f);
             EXPECT_EQ(s.fogHeightFalloff, 0.2f);
             EXPECT_EQ(s.ambientVolume, 0.0f);
         }},
        {64666, [&](const Settings& s) {
             // End of the 1000 ms entry at 63666.
             EXPECT_EQ(s.blobDispersionXZ, 1.0f);
             EXPECT_EQ(s.blobDispersionY, 0.6f);
             EXPECT_EQ(s.blobMaxRadius, 0.5f);
         }},
        {78833, [&](const Settings& s) { near(0.5f)(s.blueCarVolume); }},
        {85333, [&](const Settings& s) { EXPECT_EQ(s.blueCarVolume, 0.0f); }},
        {91665, [&](const Settings& s) { EXPECT_EQ(s.ufoVolume, 0.0f); }},
        {91666, [&](const Settings& s) { EXPECT_EQ(s.ufoVolume, 4.0f); }},
        {137499, [&](const Settings& s) { EXPECT_EQ(s.ufoVolume, 4.0f); }},
        {137500, [&](const Settings& s) { EXPECT_EQ(s.ufoVolume, 0.0f); }},
    };
    // Uneven frames, as a slow device gives them.
    const int64_t frames[] = {23, 40, 100};
    // Cycles through 23, 40 and 100 ms frames across all steps, so the frame boundaries do not
    // line up with the entries' starts.
    std::size_t frame = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.ms << " ms");
        while (timeline.lastTime() < step.ms) {
            // Clipping to step.ms makes the check see exactly that time, whatever the frame
            // length.
            timeline.update(std::min(timeline.lastTime() + frames[frame++ % 3], step.ms));
        }
        step.check(settings);
    }
}

// Fades the sci-fi volume from 0 to 7 over the 1000 ms from 107250, holds it, then fades it to 0
// over the 300 ms from 130000. The midpoints give 3.5.
TEST_F(ScriptedShowTest, SciFiVolumeIsSetOnItsVoice) {
    const struct {
        int64_t ms;
        float volume;
    } steps[] = {{107250, 0.0f}, {107750, 3.5f}, {108250, 7.0f}, {129999, 7.0f}, {130150, 3.5f}, {130300, 0.0f}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ms);
        playTo(step.ms);
        EXPECT_NEAR(sounds.ufoSciFiInstance->volume(), step.volume, 1e-4f);
        // The gain above 1 must reach OpenAL unchanged.
        EXPECT_NEAR(floatOf(sounds.ufoSciFiInstance->handle(), AL_GAIN), step.volume, 1e-4f) << "not clamped to 1";
    }
}

TEST_F(ScriptedShowTest, SpiralLightsAppearAtItsFrameAndGoWithAJumpBack) {
    // One ms before the spiral's callback entry, the spare lights are still dark.
    timeline.update(108249);
    EXPECT_EQ(spare(10).color, glm::vec3(0.0f));

    timeline.update(108250);
    EXPECT_TRUE(settings.risingLights);
    struct Record {
        std::size_t index;
        glm::vec3 position;
    };
    const Record records[] = {
        {0, {0.0f, 0.0f, 2.0f}},
        {10, {2.64841f, -1.0f, 0.52528f}}, // angle 1.375, radius 2.7
        {100, {8.33384f, -31.62278f, 3.39810f}},
        {999, {-54.86562f, -998.50038f, 46.51546f}},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.index);
        const scene::UberLight& light = spare(record.index);
        for (int axis = 0; axis < 3; ++axis) {
            // Relative tolerance: 2e-3 times the larger of 1 and the magnitude, so record 999's y
            // of about -998.5 may be off by about 2.
            EXPECT_NEAR(light.position[axis], record.position[axis], 2e-3f * std::max(1.0f, std::abs(record.position[axis])));
        }
    }
    for (std::size_t i = 0; i < scene::kSpareLights; ++i) {
        SCOPED_TRACE(i);
        const scene::UberLight& light = spare(i);
        ASSERT_NEAR(light.color.r, 0.18f, 1e-5f);
        ASSERT_NEAR(light.color.g, 1.8f, 1e-5f);
        ASSERT_NEAR(light.color.b, 0.396f, 1e-5f);
        ASSERT_EQ(light.k, 0.25f);
        ASSERT_NEAR(light.radius, std::sqrt(35.75f), 1e-5f);
        ASSERT_NEAR(glm::length(glm::vec2(light.position.x, light.position.z)), 2.0f + 0.07f * static_cast<float>(i),
                    1e-3f);
        // The spiral writes position, colour, k and radius only, leaving the cone fields at their
        // defaults.
        ASSERT_EQ(light.coneScale, 0.0f) << "not the spiral's field";
        ASSERT_EQ(light.coneOffset, 1.0f) << "not the spiral's field";
    }
    // lights[1] keeps the (2, 2, 2) from makeScene.
    EXPECT_EQ(scene->lights[1].position, glm::vec3(2.0f)) << "the scene's own lights stay";

    // A jump backwards replays the show up to 100 s. The spiral entry at 108250 is not reached, so
    // the spare lights are cleared, while the UFO volume from 91666 and the finished sunset come
    // back.
    timeline.update(100000);
    for (std::size_t i = 0; i < scene::kSpareLights; ++i) {
        ASSERT_EQ(spare(i).color, glm::vec3(0.0f)) << i;
        ASSERT_EQ(spare(i).position, glm::vec3(0.0f)) << i;
        ASSERT_EQ(spare(i).radius, 0.0f) << i;
    }
    EXPECT_EQ(settings.ufoVolume, 4.0f) << "replayed up to 100 s";
    EXPECT_EQ(settings.sun.elevation, -24.0f) << "the sunset replayed to its end";
}

// One-shots at their callback entries: the trash can at 25833 and the car trunk at 46958.
TEST_F(ScriptedShowTest, OneShotsPlayOnceAtTheDumpster) {
    struct Case {
        int64_t ms;
        const SoundEffect* effect;
    };
    const Case cases[] = {{25833, sounds.trashCan.get()}, {46958, sounds.carTrunk.get()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        // Stopping 1 ms short lets the snapshot isolate the sources created by the entry itself.
        // For the second case this jump also runs everything between the two one-shots.
        timeline.update(c.ms - 1);
        const std::set<ALuint> before = sources();
        timeline.update(c.ms);
        std::set<ALuint> added;
        for (const ALuint source : sources()) {
            if (!before.contains(source)) {
                added.insert(source);
            }
        }
        // Exactly one new source, whose buffer is the effect's sample buffer, placed at the
        // dumpster's rest position, at gain 1 and playing.
        ASSERT_EQ(added.size(), 1u);
        const ALuint oneShot = *added.begin();
        EXPECT_EQ(intOf(oneShot, AL_BUFFER), static_cast<ALint>(c.effect->samples().name()));
        EXPECT_EQ(vectorOf(oneShot, AL_POSITION), kDumpster);
        EXPECT_EQ(floatOf(oneShot, AL_GAIN), 1.0f);
        EXPECT_EQ(stateOf(oneShot), AL_PLAYING);
    }
}

// Without the node, scheduling warns naming it. Later playback logs nothing more and places the
// one-shots at the origin.
TEST(ScriptedShowWithoutDumpsterTest, WarnsOnceAndPlaysTheOneShotsAtTheOrigin) {
    test::useLoopbackAudio();
    auto audio = Audio::create();
    SceneAudio sounds = loadSceneAudio(*audio, VELMORA_SOURCE_DIR "/resources/audio");
    auto scene = makeScene(false);
    Settings settings;
    Timeline timeline;
    test::LogCapture log;
    createSceneAnimation(timeline, settings, *scene, sounds);
    const std::string setUp = log.text();
    EXPECT_NE(setUp.find("WRN"), std::string::npos) << setUp;
    EXPECT_NE(setUp.find("'Dumpster.Sound'"), std::string::npos) << setUp;

    const std::set<ALuint> before = sources();
    // Jumping to 47000 ms in one update runs the reset, which starts the music, and both
    // one-shots.
    EXPECT_NO_THROW(timeline.update(47000));
    std::vector<ALuint> oneShots;
    for (const ALuint source : sources()) {
        // The music's voice is also new by then, so it is left out, leaving just the two
        // one-shots.
        if (!before.contains(source) && source != sounds.music->handle()) {
            oneShots.push_back(source);
        }
    }
    ASSERT_EQ(oneShots.size(), 2u);
    for (const ALuint source : oneShots) {
        EXPECT_EQ(vectorOf(source, AL_POSITION), glm::vec3(0.0f));
    }
    // The only warning is the one from scheduling.
    EXPECT_EQ(log.text(), setUp) << "nothing more is logged";
}

// Looks a name up in the node map and takes the object's translation. A name that is not in the
// map ("Camera"), or an object index past the list ("Broken", index 7 of 3), gives the origin and
// a warning quoting the name.
TEST(ScriptedShowPartsTest, RestPositionOfANamedNodeOrTheOriginWithAWarning) {
    std::vector<scene::Object> objects(3);
    objects[2].worldTransform = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.5f, -2.0f)) *
                                glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    const std::unordered_map<std::string, scene::AnimatedNode> nodes{{"Dumpster.Sound", {2, 0}},
                                                                     {"Broken", {7, 0}}};
    struct Case {
        const char* name;
        std::optional<glm::vec3> position; // nullopt: the origin and a warning
    };
    const Case cases[] = {
        {"Dumpster.Sound", glm::vec3(4.0f, 0.5f, -2.0f)},
        {"Camera", std::nullopt},
        {"Broken", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // For the warning cases the expected value is the origin.
        EXPECT_EQ(restPositionOrOrigin(objects, nodes, c.name), c.position.value_or(glm::vec3(0.0f)));
        const bool warned = log.text().find("WRN") != std::string::npos &&
                            log.text().find(std::string("'") + c.name + "'") != std::string::npos;
        EXPECT_EQ(warned, !c.position.has_value()) << log.text();
    }
}

TEST(ScriptedShowPartsTest, HexconeColours) {
    struct Case {
        float hue, saturation, value;
        glm::vec3 rgb;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f}},   {120.0f, 1.0f, 1.0f, {0.0f, 1.0f, 0.0f}},
        {240.0f, 1.0f, 0.5f, {0.0f, 0.0f, 0.5f}}, {60.0f, 1.0f, 1.0f, {1.0f, 1.0f, 0.0f}},
        {300.0f, 0.5f, 1.0f, {1.0f, 0.5f, 1.0f}}, {128.0f, 0.9f, 0.9f, {0.09f, 0.9f, 0.198f}},
        {30.0f, 0.0f, 0.4f, {0.4f, 0.4f, 0.4f}},  {360.0f, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hue);
        const glm::vec3 rgb = hsvToRgb(c.hue, c.saturation, c.value);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rgb[i], c.rgb[i], 1e-5f);
        }
    }
}

} // namespace
