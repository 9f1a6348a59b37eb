// Sampling the scene's keyframe tracks by node name and show time, with the cached keys walking
// forwards and backwards.
#include "scene/Scene.hpp"
#include "scene/SceneAnimator.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Default rotation axis for turn.
const glm::vec3 kUp(0.0f, 1.0f, 0.0f);

void expectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

void expectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "[" << c << "][" << r << "]";
        }
    }
}

glm::mat4 translation(const glm::vec3& t) {
    return glm::translate(glm::mat4(1.0f), t);
}

// Rotation matrix about axis, +Y unless given.
glm::mat4 turn(float radians, const glm::vec3& axis = kUp) {
    return glm::rotate(glm::mat4(1.0f), radians, axis);
}

// Node "Track": translation keys at 1, 2 and 4 s. Node "Step": a jump made of two keys at one time.
// Node "Turn": a quarter turn about +Y whose second key is written as the negated quaternion.
// Node "Scaled": rest pose translated, turned and scaled, with translation keys only.
// Two animated mesh objects: the first with tracks, the second without any.
struct Fixture {
    // Builds the SceneData behind every test: object 0 is an unanimated 'ground', then the four
    // named nodes, then the two instance objects.
    Fixture() {
        scene::SceneData data;
        // Maps a node name to its object index and its animation index, then appends the object
        // and its animation so the two indices stay matched.
        const auto addNode = [&data](const std::string& name, const glm::mat4& rest, scene::Animation animation) {
            data.animatedNodes[name] = {data.objects.size(), data.nodeAnimations.size()};
            data.objects.push_back({name, rest, {}});
            data.nodeAnimations.push_back(std::move(animation));
        };
        data.objects.push_back({"ground", glm::mat4(1.0f), {}});

        scene::Animation track;
        track.translationTimes = {1.0f, 2.0f, 4.0f};
        track.translations = {glm::vec3(0.0f), glm::vec3(10.0f, 0.0f, 0.0f), glm::vec3(10.0f, 20.0f, 0.0f)};
        // The scale track starts at 0 s, a second before the translation track, so the two are
        // sampled independently.
        track.scaleTimes = {0.0f, 1.0f};
        track.scales = {glm::vec3(1.0f), glm::vec3(3.0f)};
        addNode("Track", translation(glm::vec3(5.0f, 6.0f, 7.0f)), track);

        scene::Animation step;
        // Two keys at 1 s: the value jumps from 0 to 8 there with no time in between.
        step.translationTimes = {0.0f, 1.0f, 1.0f, 2.0f};
        step.translations = {glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 8.0f, 0.0f), glm::vec3(0.0f, 8.0f, 0.0f)};
        addNode("Step", glm::mat4(1.0f), step);

        scene::Animation quarterTurn;
        quarterTurn.rotationTimes = {0.0f, 1.0f};
        // The second key is the negation of a +Y quarter turn; both signs stand for the same
        // rotation.
        quarterTurn.rotations = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), -glm::angleAxis(1.5707964f, kUp)};
        addNode("Turn", glm::mat4(1.0f), quarterTurn);

        scene::Animation move;
        move.translationTimes = {0.0f, 1.0f};
        move.translations = {glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -4.0f)};
        // Rest pose kept for building expected matrices: translate, then turn 0.5 rad about X,
        // then scale (2, 3, 4).
        scaledRest = translation(glm::vec3(1.0f, 2.0f, 3.0f)) * turn(0.5f, glm::vec3(1.0f, 0.0f, 0.0f)) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f));
        addNode("Scaled", scaledRest, move);

        scene::Animation drive;
        drive.translationTimes = {0.0f, 2.0f};
        drive.translations = {glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 10.0f)};
        drive.rotationTimes = {0.0f, 2.0f};
        drive.rotations = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::angleAxis(1.0f, kUp)};
        drive.scaleTimes = {0.0f};
        drive.scales = {glm::vec3(5.0f)};
        // The van's animation: 10 units along +Z and 1 rad about +Y over 2 s, plus a scale key
        // that instance sampling leaves out.
        data.instanceAnimations.push_back(drive);
        data.objects.push_back({"van", translation(glm::vec3(9.0f, 0.0f, 0.0f)), {}});
        // An empty animation for the parked car, which must stay at its rest pose.
        data.instanceAnimations.push_back(scene::Animation());
        parkedRest = translation(glm::vec3(-3.0f, 0.0f, 2.0f)) * turn(0.25f);
        data.objects.push_back({"parked car", parkedRest, {}});

        // The scene takes the data by move; an empty GpuData is enough for sampling.
        scene = std::make_unique<scene::Scene>(std::move(data), scene::GpuData{});
    }

    glm::mat4 scaledRest;
    glm::mat4 parkedRest;
    std::unique_ptr<scene::Scene> scene;
};

TEST(SceneAnimatorTest, PositionsAlongATrackWithTheCacheJumpingBothWays) {
    Fixture fixture;
    SceneAnimator animator(*fixture.scene);
    struct Sample {
        float t;
        glm::vec3 position;
    };
    // One animator for the whole sequence: the cached key has to follow every jump.
    const Sample samples[] = {
        {0.0f, glm::vec3(0.0f)},             // before the first key: the origin, not the rest pose
        {1.0f, glm::vec3(0.0f)},             // on the first key
        {1.5f, glm::vec3(5.0f, 0.0f, 0.0f)},
        {2.0f, glm::vec3(10.0f, 0.0f, 0.0f)}, // exactly on the inner key
        {3.0f, glm::vec3(10.0f, 10.0f, 0.0f)},
        {4.0f, glm::vec3(10.0f, 20.0f, 0.0f)}, // on the last key
        {140.0f, glm::vec3(10.0f, 20.0f, 0.0f)},
        {1.25f, glm::vec3(2.5f, 0.0f, 0.0f)},  // from the end back to the first segment in one call
        {3.5f, glm::vec3(10.0f, 15.0f, 0.0f)}, // forward over a key in one call
        {0.5f, glm::vec3(0.0f)},
        {2.5f, glm::vec3(10.0f, 5.0f, 0.0f)},
    };
    // Linear interpolation between keys: at 3 s, halfway from (10, 0, 0) to (10, 20, 0), gives
    // (10, 10, 0); times past 4 s hold the last key.
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.t);
        expectNear(animator.samplePosition("Track", sample.t), sample.position);
    }
}

TEST(SceneAnimatorTest, StepMadeOfTwoKeysAtOneTimeJumpsThere) {
    Fixture fixture;
    SceneAnimator animator(*fixture.scene);
    const struct {
        float t;
        float y;
    } samples[] = {{0.5f, 0.0f}, {0.999f, 0.0f}, {1.0f, 8.0f}, {1.5f, 8.0f}, {0.9f, 0.0f}, {3.0f, 8.0f}, {1.0f, 8.0f}};
    // At exactly 1 s the later of the two keys wins, so y is 8; at 0.999 s the segment from 0 to 1
    // s still gives 0.
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.t);
        const glm::vec3 position = animator.samplePosition("Step", sample.t);
        EXPECT_EQ(position, glm::vec3(0.0f, sample.y, 0.0f)) << "no division by an empty segment";
    }
}

TEST(SceneAnimatorTest, WholeNodesKeepTheirRestPoseBeforeEachTracksFirstKey) {
    Fixture fixture;
    SceneAnimator animator(*fixture.scene);
    struct Case {
        const char* what;
        const char* node;
        float t;
        glm::mat4 expected;
    };
    // Each case is a whole node matrix: translation, rotation and scale each come from their own
    // track once it has started, and from the rest pose before that.
    const Case cases[] = {
        {"before every key: the rest pose", "Track", 0.0f, translation(glm::vec3(5.0f, 6.0f, 7.0f))},
        // The scale track starts at 0, the translation track at 1: each track on its own.
        {"scale keyed, translation not yet", "Track", 0.5f,
         translation(glm::vec3(5.0f, 6.0f, 7.0f)) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f))},
        {"after the last keys", "Track", 9.0f,
         translation(glm::vec3(10.0f, 20.0f, 0.0f)) * glm::scale(glm::mat4(1.0f), glm::vec3(3.0f))},
        {"half a quarter turn, the short way", "Turn", 0.5f, turn(0.78539819f)},
        {"the whole quarter turn", "Turn", 1.0f, turn(1.5707964f)},
        {"rest rotation and scale under a moved translation", "Scaled", 0.5f,
         translation(glm::vec3(0.0f, 0.0f, -2.0f)) * turn(0.5f, glm::vec3(1.0f, 0.0f, 0.0f)) *
             glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f))},
        {"a name the scene lacks", "Nobody", 3.0f, glm::mat4(1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(animator.sampleNode(c.node, c.t), c.expected);
    }
    // An unknown name gives identity for a node and the origin for a position.
    EXPECT_EQ(animator.samplePosition("Nobody", 3.0f), glm::vec3(0.0f));
    EXPECT_EQ(animator.samplePosition("Turn", 0.5f), glm::vec3(0.0f)) << "no translation track";
}

TEST(SceneAnimatorTest, InstancesInTheirOrderWithoutScale) {
    Fixture fixture;
    SceneAnimator animator(*fixture.scene);
    struct Case {
        float t;
        glm::mat4 van;
    };
    // At 1 s the van is halfway: translation (0, 0, 5) and 0.5 rad about +Y; the scale key of 5
    // never appears.
    const Case cases[] = {
        {1.0f, translation(glm::vec3(0.0f, 0.0f, 5.0f)) * turn(0.5f)},
        {2.0f, translation(glm::vec3(0.0f, 0.0f, 10.0f)) * turn(1.0f)},
        {0.5f, translation(glm::vec3(0.0f, 0.0f, 2.5f)) * turn(0.25f)},
        {-1.0f, translation(glm::vec3(9.0f, 0.0f, 0.0f))}, // before the keys: the rest pose
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        // One matrix per instance animation, in the order they were added.
        const std::vector<glm::mat4> transforms = animator.evaluateInstances(c.t);
        ASSERT_EQ(transforms.size(), 2u);
        expectNear(transforms[0], c.van);
        expectNear(transforms[1], fixture.parkedRest);
    }

    scene::SceneData still;
    still.objects.push_back({"ground", glm::mat4(1.0f), {}});
    const scene::Scene stillScene(std::move(still), scene::GpuData{});
    // A scene with no instance animations gives an empty list.
    EXPECT_TRUE(SceneAnimator(stillScene).evaluateInstances(1.0f).empty());
}

TEST(SceneAnimatorTest, DecomposedTransformRebuildsTheMatrix) {
    // An identity, a general translate-rotate-scale with uneven scale, and a half turn, whose
    // quaternion has w of zero.
    const glm::mat4 transforms[] = {
        glm::mat4(1.0f),
        translation(glm::vec3(1.0f, -2.0f, 3.0f)) * turn(2.5f, glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f))) *
            glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 2.0f, 7.0f)),
        turn(3.1415927f),
    };
    for (const glm::mat4& m : transforms) {
        const DecomposedTransform parts = decomposeTransform(m);
        expectNear(parts.translation, glm::vec3(m[3]));
        // The rotation must be a unit quaternion for mat4_cast to give a pure rotation.
        EXPECT_NEAR(glm::length(parts.rotation), 1.0f, 1e-5f);
        // Rebuilding as translate * rotate * scale must give back the input to within 1e-4.
        expectNear(translation(parts.translation) * glm::mat4_cast(parts.rotation) * glm::scale(glm::mat4(1.0f), parts.scale),
                   m, 1e-4f);
    }
}

} // namespace
