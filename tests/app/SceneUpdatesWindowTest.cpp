// What the application's own frames make of a scene's animated nodes, in a small window on the X
// server: its lights follow their nodes (spots shine along the node's -Z), each sound of the scene
// plays at its own node, and the listener hears from the scene camera, facing where it looks.
#include "Application.hpp"
#include "renderer/RenderSystem.hpp"
#include "scene/Scene.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/AudioFixtures.hpp"
#include "support/ChildChecks.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"
#include "support/SourceQueries.hpp"
#include "support/TemporaryDirectory.hpp"

#include <AL/al.h>
#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Pose {
    glm::vec3 position;
    glm::quat rotation;
};

// A node held at one pose from 1 s to 2 s of the show and at another from 3 s on; the frames are
// looked at once in each stretch.
struct AnimatedNodePoses {
    std::string name;
    Pose first;
    Pose second;

    const Pose& at(float showTime) const { return showTime <= 2.0f ? first : second; }
};

constexpr float kFirstTime = 1.5f;
constexpr float kSecondTime = 3.5f;

glm::quat turn(float degrees, glm::vec3 axis) {
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

// Where a node's -Z axis points: where a glTF camera looks and a glTF spot light shines.
glm::vec3 forwardOf(const Pose& pose) {
    return pose.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
}

const AnimatedNodePoses kCamera{"Camera", {{1.0f, 2.0f, 6.0f}, turn(25.0f, {-0.3f, 1.0f, 0.0f})},
                                {{-2.0f, 3.0f, 5.0f}, turn(-40.0f, {0.4f, 1.0f, 0.0f})}};
const AnimatedNodePoses kSpot{"Spot", {{0.5f, 3.0f, -1.0f}, turn(-70.0f, {1.0f, 0.4f, 0.0f})},
                              {{-1.5f, 2.5f, 1.0f}, turn(60.0f, {1.0f, -0.2f, 0.5f})}};
const AnimatedNodePoses kLamp{"Lamp", {{2.0f, 1.0f, 0.0f}, turn(30.0f, {0.0f, 0.0f, 1.0f})},
                              {{-1.0f, 1.5f, 2.0f}, turn(80.0f, {1.0f, 0.0f, 0.0f})}};
const AnimatedNodePoses kSoundNodes[] = {
    {"Blue Van.Sound", {{-6.0f, 0.5f, 2.0f}, {}}, {{-3.0f, 0.5f, 2.0f}, {}}},
    {"Blue Car.Sound", {{4.0f, 0.4f, -3.0f}, {}}, {{4.0f, 0.4f, 1.0f}, {}}},
    {"White Van.Sound", {{0.0f, 0.6f, -8.0f}, {}}, {{2.0f, 0.6f, -6.0f}, {}}},
    {"UFO.Sound", {{1.0f, 9.0f, 1.0f}, {}}, {{-2.0f, 7.0f, 3.0f}, {}}},
};

// A ground with a point light, a spot light, the camera and the four sound nodes, each animated.
test::GltfBuilder animatedScene() {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    std::vector<int> roots{builder.addNode(
        "ground", builder.addMesh("ground", {builder.trianglePrimitive({{-8.0f, 0.0f, 8.0f},
                                                                        {8.0f, 0.0f, 8.0f},
                                                                        {8.0f, 0.0f, -8.0f},
                                                                        {-8.0f, 0.0f, -8.0f}},
                                                                       {0, 1, 2, 0, 2, 3}, material)}))};
    // One animation per node: an animation moves the node of its first channel.
    const auto addAnimated = [&](const AnimatedNodePoses& node) {
        const int index = builder.addNode(node.name);
        const int animation = builder.addAnimation();
        std::vector<float> translations;
        std::vector<float> rotations;
        for (const Pose* pose : {&node.first, &node.first, &node.second}) {
            translations.insert(translations.end(), {pose->position.x, pose->position.y, pose->position.z});
            const glm::quat& q = pose->rotation;
            rotations.insert(rotations.end(), {q.x, q.y, q.z, q.w});
        }
        // Held from 1 s to 2 s, then at the second pose from 3 s on.
        const std::vector<float> times{1.0f, 2.0f, 3.0f};
        builder.addChannel(animation, index, "translation", times, builder.addFloats(translations, TINYGLTF_TYPE_VEC3));
        builder.addChannel(animation, index, "rotation", times, builder.addFloats(rotations, TINYGLTF_TYPE_VEC4));
        roots.push_back(index);
        return index;
    };
    addAnimated(kCamera);
    builder.attachLight(addAnimated(kLamp), builder.addLight("point", glm::vec3(1.0f, 0.8f, 0.6f), 20.0));
    const int spot = builder.addLight("spot", glm::vec3(0.6f, 0.8f, 1.0f), 20.0);
    builder.model.lights[std::size_t(spot)].spot.outerConeAngle = 0.6;
    builder.attachLight(addAnimated(kSpot), spot);
    for (const AnimatedNodePoses& node : kSoundNodes) {
        addAnimated(node);
    }
    builder.setRoots(roots);
    return builder;
}

bool near(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-3f) {
    return glm::length(a - b) <= tolerance;
}

std::string text(const glm::vec3& v) {
    return fmt::format("({:.3f}, {:.3f}, {:.3f})", v.x, v.y, v.z);
}

// The positioned voices of the scene's sounds, by the file they play; the listener-relative music
// is left out.
struct Voice {
    ALuint source = 0;
    std::string file;
    glm::vec3 position{0.0f};
    float gain = 0.0f;
    float offset = 0.0f; // seconds into the sound
};

// The effect whose decoded length is that of the source's buffer.
std::string fileOf(ALuint source, const std::map<std::string, double>& lengths) {
    const auto buffer = static_cast<ALuint>(test::intOf(source, AL_BUFFER));
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    if (bits <= 0 || channels <= 0 || frequency <= 0) {
        return "";
    }
    const double seconds = double(size) / (bits / 8) / channels / frequency;
    for (const auto& [file, length] : lengths) {
        if (std::abs(seconds - length) < 0.05) {
            return file;
        }
    }
    return "";
}

std::vector<Voice> positionedVoices(const std::map<std::string, double>& lengths) {
    std::vector<Voice> voices;
    for (ALuint source = 1; source < 4096; ++source) {
        if (alIsSource(source) != AL_TRUE || test::intOf(source, AL_SOURCE_RELATIVE) == AL_TRUE) {
            continue;
        }
        voices.push_back({source, fileOf(source, lengths), test::vectorOf(source, AL_POSITION),
                          test::floatOf(source, AL_GAIN), test::floatOf(source, AL_SEC_OFFSET)});
    }
    return voices;
}

void sceneUpdatesScenario(const std::filesystem::path& scenePath) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    ::setenv("SCENE", scenePath.c_str(), 1);
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    std::map<std::string, double> lengths;
    for (const char* file : {"diesel_bus.ogg", "car_engine.ogg", "ufo_hum.ogg", "ufo_scifi.ogg"}) {
        const test::SoundFileContent content = test::readSoundFile(std::string("resources/audio/") + file);
        lengths[file] = double(content.samples.size()) / content.channels / content.sampleRate;
    }
    const test::LogCapture log;
    {
        test::ApplicationDriver driver(96, 54);
        Application& app = driver.app;
        Settings& settings = app.settings;
        settings.debugCamera = false; // the scene camera, which follows the node "Camera"
        settings.showGui = false;
        settings.pauseAnimation = true;

        for (const float showTime : {kFirstTime, kSecondTime}) {
            const std::string when = fmt::format("at {} s: ", showTime);
            settings.showTime = showTime;
            // The show's first entry starts the vans' voices: the blue one 11 s in, the white one 16 s.
            driver.frame(0.05);
            // Volumes that no two sounds share.
            settings.blueVanVolume = 0.11f;
            settings.blueCarVolume = 0.22f;
            settings.whiteVanVolume = 0.33f;
            settings.ufoVolume = 0.44f;
            driver.frame(0.05);

            // The light records this frame uploaded: the point light first, then the spot light.
            const Buffer& staged = app.renderSystem->lightStagingBuffers.current();
            expect(staged.isValid() && staged.size >= 2 * sizeof(scene::UberLight), when + "the lights were uploaded");
            if (staged.isValid() && staged.size >= 2 * sizeof(scene::UberLight)) {
                const auto* lights = static_cast<const scene::UberLight*>(staged.mapped);
                const scene::UberLight& lamp = lights[0];
                const scene::UberLight& spot = lights[1];
                expect(lamp.coneScale == 0.0f && spot.coneScale != 0.0f, when + "a point light, then a spot light");
                expect(near(lamp.position, kLamp.at(showTime).position),
                       when + "the point light stands at its node: " + text(lamp.position));
                expect(near(spot.position, kSpot.at(showTime).position),
                       when + "the spot light stands at its node: " + text(spot.position));
                const glm::vec3 forward = forwardOf(kSpot.at(showTime));
                const glm::vec2 encoded = scene::encodeOctahedral(forward);
                expect(glm::length(spot.octDirection - encoded) < 0.01f,
                       when + "the spot light shines along its node's -Z axis, " + text(forward) +
                           fmt::format(": encoded ({:.3f}, {:.3f}), not ({:.3f}, {:.3f})", encoded.x, encoded.y,
                                       spot.octDirection.x, spot.octDirection.y));
            }

            // The listener stands at the scene camera and faces where it looks.
            glm::vec3 listener(0.0f);
            alGetListener3f(AL_POSITION, &listener.x, &listener.y, &listener.z);
            float orientation[6] = {};
            alGetListenerfv(AL_ORIENTATION, orientation);
            const glm::vec3 facing(orientation[0], orientation[1], orientation[2]);
            expect(near(listener, kCamera.at(showTime).position), when + "the listener is at the camera: " + text(listener));
            expect(near(facing, forwardOf(kCamera.at(showTime))),
                   when + "the listener faces where the camera looks, " + text(forwardOf(kCamera.at(showTime))) +
                       ", not " + text(facing));

            // Each sound at its own node, with its own volume. The two vans play the same sound: the
            // blue van's voice is the one 5 s behind.
            struct Expected {
                const char* file;
                const AnimatedNodePoses& node;
                float gain; // negative: the show's
            };
            const Expected blueVan{"diesel_bus.ogg", kSoundNodes[0], 0.11f};
            const Expected whiteVan{"diesel_bus.ogg", kSoundNodes[2], 0.33f};
            const Expected singles[] = {{"car_engine.ogg", kSoundNodes[1], 0.22f},
                                        {"ufo_hum.ogg", kSoundNodes[3], 0.44f},
                                        {"ufo_scifi.ogg", kSoundNodes[3], -1.0f}};
            std::map<std::string, std::vector<Voice>> byFile;
            for (const Voice& voice : positionedVoices(lengths)) {
                byFile[voice.file].push_back(voice);
            }
            expect(byFile.size() == 4 && !byFile.contains(""), when + "the scene's four effects, nothing else");
            const auto check = [&](const Voice& voice, const Expected& expected) {
                const std::string what = when + fmt::format("{} at {}", expected.file, expected.node.name);
                expect(near(voice.position, expected.node.at(showTime).position),
                       what + ": its voice is at " + text(voice.position));
                expect(expected.gain < 0.0f || std::abs(voice.gain - expected.gain) < 1e-4f,
                       what + fmt::format(": its volume is {}", voice.gain));
            };
            for (const Expected& expected : singles) {
                const auto& voices = byFile[expected.file];
                expect(voices.size() == 1, when + expected.file + " plays once");
                if (voices.size() == 1) {
                    check(voices.front(), expected);
                }
            }
            const auto& vanVoices = byFile["diesel_bus.ogg"];
            expect(vanVoices.size() == 2, when + "the two vans' voices");
            if (vanVoices.size() == 2) {
                const bool firstIsBlue = vanVoices[0].offset < vanVoices[1].offset;
                const Voice& blue = vanVoices[firstIsBlue ? 0 : 1];
                const Voice& white = vanVoices[firstIsBlue ? 1 : 0];
                expect(std::abs(white.offset - blue.offset - 5.0f) < 0.5f,
                       when + fmt::format("the vans' voices are 5 s apart: {} and {}", blue.offset, white.offset));
                check(blue, blueVan);
                check(white, whiteVan);
            }
        }
    }
    expect(test::occurrences(log.text(), "[ERR ") == 0, "no ERR line:\n" + log.text());
    checks.finish();
}

TEST(SceneUpdatesWindowTest, LightsSoundsAndTheListenerFollowTheirNodes) {
    test::TemporaryDirectory directory;
    const auto scenePath = directory.path() / "animated.glb";
    animatedScene().writeGlb(scenePath);
    EXPECT_EXIT(sceneUpdatesScenario(scenePath), ::testing::ExitedWithCode(0), "");
}

} // namespace
