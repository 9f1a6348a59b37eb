/*
 * Checks how gltf::Loader::loadAnimations turns glTF animations into one record per animation in
 * scene.animations, with key times and values for translation, rotation and scale. It also checks
 * how NodeAnimations is filled, mapping a node to the index of the record that drives it. Most
 * models come from the GltfBuilder with plain target nodes; one test parses raw JSON from a
 * temporary file, and one loads a whole triangle scene. Unusable channels are dropped with a
 * logged warning, and animations with no channel or no target node get no record, so the tests
 * check both the records and the captured log.
 */
#include "scene/Gltf.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using glm::vec3;
using glm::vec4;

// Everything one loadAnimations call produces, together with the log written during it.
struct Loaded {
    gltf::Scene scene;
    gltf::Loader::NodeAnimations nodeAnimations;
    std::string log;
};

// A builder with `count` plain nodes, the targets of the channels.
test::GltfBuilder withNodes(int count) {
    test::GltfBuilder builder;
    for (int i = 0; i < count; ++i) {
        builder.addNode("n" + std::to_string(i));
    }
    return builder;
}

// The log is captured only around loadAnimations, so nothing logged while the model was built
// appears in it.
Loaded loadAnimations(const test::GltfBuilder& builder) {
    Loaded loaded;
    test::LogCapture capture;
    gltf::Loader().loadAnimations(builder.model, loaded.scene, loaded.nodeAnimations);
    loaded.log = capture.text();
    return loaded;
}

// Cubic-spline outputs hold an in-tangent, a value and an out-tangent per key, and only the middle
// vec3 of each triple is kept. STEP values and those of addChannel's default interpolation are
// taken as given, and all three paths of node 0 go into one record.
TEST(GltfAnimationTest, TakesKeyValuesOfEveryInterpolation) {
    auto builder = withNodes(1);
    const int animation = builder.addAnimation();
    // Cubic spline: in-tangent, value, out-tangent per key.
    builder.addChannel(animation, 0, "translation", {0, 1},
                       builder.addFloats({9, 9, 9, 1, 2, 3, 9, 9, 9, 8, 8, 8, 4, 5, 6, 8, 8, 8}, TINYGLTF_TYPE_VEC3),
                       "CUBICSPLINE");
    builder.addChannel(animation, 0, "rotation", {0, 1},
                       builder.addFloats({0, 0, 0, 1, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC4), "STEP");
    builder.addChannel(animation, 0, "scale", {0.5f}, builder.addFloats({2, 2, 2}, TINYGLTF_TYPE_VEC3));

    const Loaded loaded = loadAnimations(builder);
    ASSERT_EQ(loaded.scene.animations.size(), 1u);
    const gltf::Animation& record = loaded.scene.animations[0];
    EXPECT_EQ(record.translationTimes, (std::vector<float>{0, 1}));
    EXPECT_EQ(record.translations, (std::vector<vec3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(record.rotationTimes, (std::vector<float>{0, 1}));
    EXPECT_EQ(record.rotations, (std::vector<vec4>{{0, 0, 0, 1}, {0, 1, 0, 0}}));
    EXPECT_EQ(record.scaleTimes, (std::vector<float>{0.5f}));
    EXPECT_EQ(record.scales, (std::vector<vec3>{{2, 2, 2}}));
    // Node 0 is driven by record 0, and nothing is logged.
    EXPECT_EQ(loaded.nodeAnimations, (gltf::Loader::NodeAnimations{{0, 0}}));
    EXPECT_EQ(loaded.log, "");
}

// A record is tied only to the node of its first channel, yet it holds the values of every
// channel, including node 5's rotation. When two animations start at the same node, the later
// index replaces the earlier one in the map.
TEST(GltfAnimationTest, RecordBelongsToTheFirstChannelsNode) {
    auto builder = withNodes(6);
    const int first = builder.addAnimation();
    builder.addChannel(first, 3, "translation", {0}, builder.addFloats({1, 1, 1}, TINYGLTF_TYPE_VEC3));
    builder.addChannel(first, 5, "rotation", {0}, builder.addFloats({0, 0, 0, 1}, TINYGLTF_TYPE_VEC4));
    const int second = builder.addAnimation();
    builder.addChannel(second, 2, "translation", {0}, builder.addFloats({2, 2, 2}, TINYGLTF_TYPE_VEC3));
    const int third = builder.addAnimation();
    builder.addChannel(third, 2, "translation", {0}, builder.addFloats({3, 3, 3}, TINYGLTF_TYPE_VEC3));

    const Loaded loaded = loadAnimations(builder);
    ASSERT_EQ(loaded.scene.animations.size(), 3u);
    EXPECT_EQ(loaded.scene.animations[0].translations, (std::vector<vec3>{{1, 1, 1}}));
    EXPECT_EQ(loaded.scene.animations[0].rotations, (std::vector<vec4>{{0, 0, 0, 1}}));
    // Node 5 gets nothing; node 2 gets its later animation.
    EXPECT_EQ(loaded.nodeAnimations, (gltf::Loader::NodeAnimations{{2, 2}, {3, 0}}));
}

// Normalised shorts map -32768 and 32767 to -1 and 1, and ±16384 to about ±0.5, hence the 1e-4
// tolerance.
TEST(GltfAnimationTest, ReadsNormalisedRotations) {
    auto builder = withNodes(1);
    const int output = builder.addAccessor(std::vector<int16_t>{0, -32768, 0, 32767, 16384, 0, 0, -16384},
                                           TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_VEC4, true);
    builder.addChannel(builder.addAnimation(), 0, "rotation", {0, 1}, output);
    const Loaded loaded = loadAnimations(builder);
    ASSERT_EQ(loaded.scene.animations[0].rotations.size(), 2u);
    EXPECT_EQ(loaded.scene.animations[0].rotations[0], vec4(0, -1, 0, 1));
    EXPECT_NEAR(loaded.scene.animations[0].rotations[1].x, 0.5f, 1e-4f);
    EXPECT_NEAR(loaded.scene.animations[0].rotations[1].w, -0.5f, 1e-4f);
}

// Each case builds on two nodes and expects either no record or one record for node 1. A dropped
// channel leaves only the earlier translation channel's keys, or none, with rotations and scales
// empty.
TEST(GltfAnimationTest, SkipsWhatCannotBeUsed) {
    struct Case {
        std::string name;
        void (*build)(test::GltfBuilder&);
        std::size_t records;
        std::vector<float> translationTimes;
        std::string logged;
    };
    const Case cases[] = {
        {"no channel", [](test::GltfBuilder& b) { b.addAnimation(); }, 0, {},
         "]: Ignoring animation because it contains no channel\n"},
        {"weights only",
         [](test::GltfBuilder& b) {
             b.addChannel(b.addAnimation(), 1, "weights", {0}, b.addFloats({1}, TINYGLTF_TYPE_SCALAR));
         },
         1, {}, "]: Ignoring unsupported weight animation channel of node 1\n"},
        {"timestamps that are not scalar",
         [](test::GltfBuilder& b) {
             const int animation = b.addAnimation();
             b.addChannel(animation, 1, "translation", {0}, b.addFloats({1, 1, 1}, TINYGLTF_TYPE_VEC3));
             b.addChannel(animation, 1, "translation", {0, 1}, b.addFloats({2, 2, 2}, TINYGLTF_TYPE_VEC3));
             // Sampler 1 belongs to the second channel, so only that channel's timestamps become
             // VEC2.
             b.model.accessors[std::size_t(b.model.animations[0].samplers[1].input)].type = TINYGLTF_TYPE_VEC2;
         },
         1, {0}, "]: Ignoring animation channel of node 1 because timestamps aren't scalar values\n"},
        {"fewer values than timestamps",
         [](test::GltfBuilder& b) {
             const int animation = b.addAnimation();
             b.addChannel(animation, 1, "translation", {5}, b.addFloats({1, 1, 1}, TINYGLTF_TYPE_VEC3));
             // Three times against two vec3 values drops the second translation channel; the
             // first, at time 5, stays.
             b.addChannel(animation, 1, "translation", {0, 1, 2}, b.addFloats({1, 1, 1, 2, 2, 2}, TINYGLTF_TYPE_VEC3));
         },
         1, {5}, "]: Ignoring animation channel of node 1 because it has 3 time stamps but 2 values\n"},
        {"cubic spline without all tangents",
         [](test::GltfBuilder& b) {
             // Nine cubic-spline vec3 values count as three keys of in-tangent, value and
             // out-tangent, not two, so the channel is dropped.
             b.addChannel(b.addAnimation(), 1, "translation", {0, 1}, b.addFloats({1, 1, 1, 2, 2, 2, 3, 3, 3}, TINYGLTF_TYPE_VEC3),
                          "CUBICSPLINE");
         },
         1, {}, "because it has 2 time stamps but 3 values"},
    };
    for (const auto& c : cases) {
        auto builder = withNodes(2);
        c.build(builder);
        const Loaded loaded = loadAnimations(builder);
        // A weight-only animation still gets a record, just with no keys in it.
        ASSERT_EQ(loaded.scene.animations.size(), c.records) << c.name;
        EXPECT_EQ(loaded.nodeAnimations.size(), c.records) << c.name;
        if (c.records == 1) {
            EXPECT_EQ(loaded.nodeAnimations.at(1), 0u) << c.name;
            const auto& record = loaded.scene.animations[0];
            EXPECT_EQ(record.translationTimes, c.translationTimes) << c.name;
            EXPECT_EQ(record.translations.size(), c.translationTimes.size()) << c.name;
            EXPECT_TRUE(record.rotations.empty() && record.scales.empty()) << c.name;
        }
        EXPECT_NE(loaded.log.find(c.logged), std::string::npos) << c.name << ": " << loaded.log;
    }
}

TEST(GltfAnimationTest, ChannelsWithoutTargetNode) {
    // The parser drops a channel whose target has no node, and keeps one without any target with
    // node -1: the first case leaves an animation without channels, the second one without node.
    const std::string prefix = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"animations":[{"channels":[)";
    // Each case wraps its channel in the same animation and sampler; only the channel text
    // differs.
    const std::string suffix = R"(],"samplers":[{"input":0,"output":0}]}]})";
    struct Case {
        std::string channel;
        std::string logged;
    };
    const Case cases[] = {
        {R"({"sampler":0,"target":{"path":"translation"}})", "]: Ignoring animation because it contains no channel\n"},
        {R"({"sampler":0})", "]: Ignoring animation because it is not associated with any node\n"},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        // Each case rewrites the same file in the shared directory before parsing it.
        const auto path = directory.path() / "animation.gltf";
        const std::string json = prefix + c.channel + suffix;
        test::writeFile(path, std::vector<unsigned char>(json.begin(), json.end()));
        gltf::Loader loader;
        test::LogCapture capture;
        const tinygltf::Model asset = loader.parseAsset(path);
        gltf::Scene scene;
        gltf::Loader::NodeAnimations nodeAnimations;
        loader.loadAnimations(asset, scene, nodeAnimations);
        EXPECT_TRUE(scene.animations.empty());
        EXPECT_NE(capture.text().find(c.logged), std::string::npos) << capture.text();
    }
}

// Sampling looks for the segment around the clock, so key times must be finite and rise from key to
// key. A channel whose times do not is dropped with one warning; the animation keeps its other
// channels.
TEST(GltfAnimationTest, KeyTimesThatCannotBeSampledDropTheirChannelOnly) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::string animationName;
        std::vector<float> times;
        std::string warning;
    };
    // Key times are reported by index, with the values in brackets when the order is wrong, and an
    // unnamed animation leaves out the quoted name. Equal times count as not rising, just like
    // falling ones.
    const Case cases[] = {
        {"Van", {0, nan}, "animation 0 'Van' because its key time 1 is nan, not a finite number"},
        {"", {nan, 1}, "animation 0 because its key time 0 is nan, not a finite number"},
        {"Van", {-infinity, 0}, "animation 0 'Van' because its key time 0 is -inf, not a finite number"},
        {"Van", {0, 2, 1}, "animation 0 'Van' because its key time 2 (1) does not come after key time 1 (2)"},
        {"Van", {0, 1, 1}, "animation 0 'Van' because its key time 2 (1) does not come after key time 1 (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // The one-triangle scene has object 0, which lets the full load also check that the object
        // keeps animation 0.
        auto builder = test::oneTriangle();
        const int animation = builder.addAnimation();
        builder.model.animations[std::size_t(animation)].name = c.animationName;
        // The translation and scale keys are valid in every case, so only the rotation channel can
        // be at fault.
        builder.addChannel(animation, 0, "translation", {0, 1}, builder.addFloats({0, 0, 0, 1, 1, 1}, TINYGLTF_TYPE_VEC3));
        std::vector<float> rotations;
        // One identity quaternion per key time keeps the value count matched, so only the times
        // can be faulty.
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            rotations.insert(rotations.end(), {0, 0, 0, 1});
        }
        builder.addChannel(animation, 0, "rotation", c.times, builder.addFloats(rotations, TINYGLTF_TYPE_VEC4));
        builder.addChannel(animation, 0, "scale", {0, 2}, builder.addFloats({1, 1, 1, 2, 2, 2}, TINYGLTF_TYPE_VEC3));

        test::LogCapture capture;
        const gltf::Scene scene = builder.load();
        const std::string log = capture.text();
        // The first and last positions of the warning tag are equal only when at most one warning
        // is logged; the next check makes sure there is one.
        EXPECT_EQ(log.find("[WRN "), log.rfind("[WRN ")) << "one warning: " << log;
        EXPECT_NE(log.find("]: Ignoring the rotation channel of " + c.warning + "\n"), std::string::npos) << log;

        ASSERT_EQ(scene.animations.size(), 1u);
        EXPECT_EQ(scene.objects[0].animation, 0);
        const gltf::Animation& record = scene.animations[0];
        // Only the rotation channel is gone; translation and scale keep their keys and values.
        EXPECT_TRUE(record.rotationTimes.empty() && record.rotations.empty());
        EXPECT_EQ(record.translationTimes, (std::vector<float>{0, 1}));
        EXPECT_EQ(record.translations, (std::vector<vec3>{{0, 0, 0}, {1, 1, 1}}));
        EXPECT_EQ(record.scaleTimes, (std::vector<float>{0, 2}));
        EXPECT_EQ(record.scales, (std::vector<vec3>{{1, 1, 1}, {2, 2, 2}}));
    }
}

} // namespace
