// The shadow pass on lavapipe: what the maps hold, with each of a cascade's biases, and that the
// scene pass finds the shadows where rays toward the sun meet a caster.
#include "renderer/CascadeFitting.hpp"
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/PbrSceneRenderer.hpp"
#include "renderer/ShadowRenderer.hpp"
#include "scene/Camera.hpp"
#include "scene/GpuData.hpp"
#include "support/GpuTestContext.hpp"
#include "support/ImageTransfer.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace {

struct Box {
    glm::vec3 min;
    glm::vec3 max;
};

// Where a ray first enters a box, as a parameter along it; none when it misses or the box lies
// behind its start.
std::optional<float> rayEnters(const glm::vec3& origin, const glm::vec3& direction, const Box& box) {
    float near = 0.0f;
    float far = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(direction[axis]) < 1e-9f) {
            if (origin[axis] < box.min[axis] || origin[axis] > box.max[axis]) {
                return std::nullopt;
            }
            continue;
        }
        float t0 = (box.min[axis] - origin[axis]) / direction[axis];
        float t1 = (box.max[axis] - origin[axis]) / direction[axis];
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        near = std::max(near, t0);
        far = std::min(far, t1);
    }
    if (near > far) {
        return std::nullopt;
    }
    return near;
}

Box grown(const Box& box, float by) {
    return {box.min - glm::vec3(by), box.max + glm::vec3(by)};
}

// A mesh node of a ground square at y = 0 facing up, or of a box, with normals that match.
int addSolid(test::GltfBuilder& builder, const std::string& name, const Box& box, int material) {
    std::vector<glm::vec3> positions;
    std::vector<float> normals;
    std::vector<uint16_t> indices;
    const auto face = [&](glm::vec3 normal, glm::vec3 u, glm::vec3 v, glm::vec3 centre, glm::vec3 halfSize) {
        const auto first = static_cast<uint16_t>(positions.size());
        for (const auto& [su, sv] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
            positions.push_back(centre + (normal + u * su + v * sv) * halfSize);
            normals.insert(normals.end(), {normal.x, normal.y, normal.z});
        }
        indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first, uint16_t(first + 2),
                                       uint16_t(first + 3)});
    };
    const glm::vec3 centre = (box.min + box.max) * 0.5f;
    const glm::vec3 halfSize = (box.max - box.min) * 0.5f;
    const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    face(y, z, x, centre, halfSize); // counter-clockwise seen from outside: u x v = normal
    if (halfSize.y > 0.0f) {
        face(-y, x, z, centre, halfSize);
        face(x, y, z, centre, halfSize);
        face(-x, z, y, centre, halfSize);
        face(z, x, y, centre, halfSize);
        face(-z, y, x, centre, halfSize);
    }
    tinygltf::Primitive primitive = builder.trianglePrimitive(positions, indices, material);
    primitive.attributes["NORMAL"] = builder.addFloats(normals, TINYGLTF_TYPE_VEC3);
    return builder.addNode(name, builder.addMesh(name, {primitive}));
}

// Aims a caster at `centre` from the sun as the cascades do, covering `radius` around it.
void aim(ShadowCaster& caster, const glm::vec3& lightDirection, const glm::vec3& centre, float radius) {
    caster.view = computeStableLightView(lightDirection, caster.resolution, radius, centre);
    caster.projection = glm::mat4(0.0f);
    caster.projection[0][0] = caster.projection[1][1] = 1.0f / radius;
    caster.projection[2][2] = 1.0f / 256.0f;
    caster.projection[3][2] = 0.5f;
    caster.projection[3][3] = 1.0f;
}

void setBiases(ShadowCaster& caster, float extrusion, float constant, float clamp, float slope) {
    caster.extrusionBias = extrusion;
    caster.depthBiasConstant = constant;
    caster.depthBiasClamp = clamp;
    caster.depthBiasSlope = slope;
}

class ShadowRendererGpuTest : public test::DebugModeGpuTest {
protected:
    ShadowRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        culler.createPipeline(gpu.device(), loader);
        renderer.createPipeline(gpu.device(), loader);
    }

    // Draws every cascade as the frame does, each after the one before it.
    void drawShadows(const test::PassAllocators& frame, vk::CommandBuffer cmd, scene::GpuData& scene,
                     ShadowCascades& shadows) {
        for (std::size_t i = 0; i < shadows.cascades.size(); ++i) {
            renderer.execute(frame.into(cmd), scene, culler, shadows.cascades[i],
                             i > 0 ? &shadows.cascades[i - 1] : nullptr);
        }
    }

    ShaderLoader loader;
    FrustumCuller culler{gpu.device(), gpu.physicalDevice()};
    ShadowRenderer renderer;
};

// One map seen from above and from a low sun: a ground square and a box on it. Without biases each
// texel holds the depth of the surface nearest the sun; each bias then lowers the flat surfaces by
// its own amount: the constant in steps of the format (clamped), the slope with the depth's slope
// across texels, the extrusion along the normal in texels.
TEST_F(ShadowRendererGpuTest, MapHoldsTheNearestSurfaceLoweredByEachBias) {
    const Box ground{{-6.0f, 0.0f, -6.0f}, {6.0f, 0.0f, 6.0f}};
    const Box block{{-1.0f, 0.0f, -1.0f}, {1.0f, 2.0f, 1.0f}};
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    builder.setRoots({addSolid(builder, "ground", ground, material), addSolid(builder, "block", block, material)});
    scene::Scene scene = test::loadScene(gpu, builder);

    constexpr uint32_t resolution = 256;
    constexpr float radius = 5.0f;
    constexpr float step = 1.0f / 65535.0f; // of D16
    ShadowCascades shadows(gpu.device(), gpu.allocator(), resolution, 1);
    ShadowCaster& caster = shadows.cascades.front();
    const glm::vec3 overhead(0.0f, -1.0f, 0.0f);
    const glm::vec3 lowSun = glm::normalize(glm::vec3(0.5f, -1.0f, 0.3f));

    // Per texel: the surface nearest the sun (0 none, 1 ground, 2 block) and its depth.
    struct Texel {
        int surface = 0;
        float depth = 0.0f;
    };
    const auto expectedMap = [&](const glm::mat4& viewProjection) {
        const glm::mat4 inverse = glm::inverse(viewProjection);
        std::vector<Texel> texels(resolution * resolution);
        for (uint32_t row = 0; row < resolution; ++row) {
            for (uint32_t column = 0; column < resolution; ++column) {
                const glm::vec2 ndc((column + 0.5f) / resolution * 2.0f - 1.0f,
                                    (row + 0.5f) / resolution * 2.0f - 1.0f);
                glm::vec4 sunward = inverse * glm::vec4(ndc, 1.0f, 1.0f);
                glm::vec4 away = inverse * glm::vec4(ndc, 0.0f, 1.0f);
                const glm::vec3 origin = glm::vec3(sunward) / sunward.w;
                const glm::vec3 direction = glm::vec3(away) / away.w - origin;
                Texel& texel = texels[row * resolution + column];
                std::optional<float> hit = rayEnters(origin, direction, grown(block, 0.0f));
                texel.surface = hit ? 2 : 0;
                if (!hit) {
                    hit = rayEnters(origin, direction, grown(ground, 1e-4f));
                    texel.surface = hit ? 1 : 0;
                }
                if (hit) {
                    texel.depth = (viewProjection * glm::vec4(origin + direction * *hit, 1.0f)).z;
                }
            }
        }
        return texels;
    };
    // Texels well inside one surface (or none): the same three texels away on every side.
    const auto flat = [&](const std::vector<Texel>& texels, uint32_t row, uint32_t column) {
        const int surface = texels[row * resolution + column].surface;
        if (row < 3 || column < 3 || row + 3 >= resolution || column + 3 >= resolution) {
            return false;
        }
        for (const auto& [dr, dc] : {std::pair{-3, 0}, {3, 0}, {0, -3}, {0, 3}}) {
            if (texels[(row + dr) * resolution + column + dc].surface != surface) {
                return false;
            }
        }
        return true;
    };
    const auto render = [&] {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) { drawShadows(frame, cmd, scene.gpu, shadows); });
        EXPECT_EQ(caster.depthImage.state, ImageResourceState::DepthAttachmentWrite);
        const auto bytes = test::readImage(gpu, caster.depthImage, 0, 2);
        std::vector<float> depth(bytes.size() / 2);
        for (std::size_t i = 0; i < depth.size(); ++i) {
            uint16_t value = 0;
            std::memcpy(&value, bytes.data() + 2 * i, 2);
            depth[i] = value * step;
        }
        return depth;
    };

    for (const glm::vec3& light : {overhead, lowSun}) {
        SCOPED_TRACE(light == overhead ? "sun overhead" : "low sun");
        aim(caster, light, glm::vec3(0.0f, 0.5f, 0.0f), radius);
        const std::vector<Texel> expected = expectedMap(caster.projection * caster.view);
        setBiases(caster, 0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> unbiased = render();
        int ground = 0, top = 0;
        float slopeSteps = 0.0f; // the mean largest depth change to a neighbouring ground texel
        for (uint32_t row = 0; row < resolution; ++row) {
            for (uint32_t column = 0; column < resolution; ++column) {
                const std::size_t i = row * resolution + column;
                if (!flat(expected, row, column)) {
                    continue;
                }
                if (expected[i].surface == 0) {
                    ASSERT_EQ(unbiased[i], 0.0f) << "nothing at " << column << "," << row;
                    continue;
                }
                ASSERT_NEAR(unbiased[i], expected[i].depth, 2.0f * step) << column << "," << row;
                if (expected[i].surface == 1) {
                    ++ground;
                    slopeSteps += std::max(std::abs(unbiased[i + 1] - unbiased[i]),
                                           std::abs(unbiased[i + resolution] - unbiased[i])) / step;
                } else {
                    ++top;
                }
            }
        }
        ASSERT_GT(ground, 1000);
        ASSERT_GT(top, light == overhead ? 500 : 200);
        slopeSteps /= float(ground);

        // Bias values, and how far each lowers the flat texels, in D16 steps.
        const float texelInSteps = 2.0f * radius / resolution / 256.0f / step;
        const struct {
            const char* name;
            float extrusion, constant, clamp, slope;
            float expectedSteps, tolerance;
        } cases[] = {
            // A unit of the constant is one or two steps, as the device chooses.
            {"constant", 0.0f, -2.0f, 0.0f, 0.0f, 3.0f, 1.5f},
            {"constant, clamped", 0.0f, -8.0f, -2.0f * step, 0.0f, 2.0f, 1.0f},
            {"slope", 0.0f, 0.0f, 0.0f, -4.0f, 4.0f * slopeSteps, 1.0f + 2.0f * slopeSteps},
            // The ground sinks by a texel; along the sunlight that is 1 / |light.y| texels.
            {"extrusion", -1.0f, 0.0f, 0.0f, 0.0f, texelInSteps / std::abs(light.y), 1.5f},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            setBiases(caster, c.extrusion, c.constant, c.clamp, c.slope);
            const std::vector<float> biased = render();
            double lowered = 0.0;
            int counted = 0;
            for (uint32_t row = 0; row < resolution; ++row) {
                for (uint32_t column = 0; column < resolution; ++column) {
                    const std::size_t i = row * resolution + column;
                    // The extrusion shrinks the block: its edges move.
                    if (flat(expected, row, column) && expected[i].surface == 1) {
                        lowered += (unbiased[i] - biased[i]) / step;
                        ++counted;
                    }
                }
            }
            EXPECT_NEAR(lowered / counted, c.expectedSteps, c.tolerance);
        }
    }
}

// The whole chain as a frame records it: the five cascades drawn by the shadow pass, then the scene
// pass sampling them. A pixel of the ground is in shadow exactly where a ray from it toward the sun
// meets one of two blocks, near and far from the camera, so that their shadows fall into different
// cascades.
TEST_F(ShadowRendererGpuTest, ShadowsFallWhereRaysTowardTheSunMeetACaster) {
    const Box ground{{-30.0f, 0.0f, -30.0f}, {30.0f, 0.0f, 30.0f}};
    const Box blocks[] = {{{0.5f, 0.0f, 4.0f}, {2.5f, 3.0f, 6.0f}}, {{-4.0f, 0.0f, -10.0f}, {-1.0f, 5.0f, -7.0f}}};
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    builder.model.materials[material].pbrMetallicRoughness.metallicFactor = 0.0;
    builder.setRoots({addSolid(builder, "ground", ground, material), addSolid(builder, "near", blocks[0], material),
                      addSolid(builder, "far", blocks[1], material)});
    scene::Scene scene = test::loadScene(gpu, builder);

    constexpr vk::Extent2D extent{128, 96};
    test::HdrTargets targets(gpu, extent, vk::SampleCountFlagBits::e1);
    DepthPrepassRenderer prepass(gpu.physicalDevice());
    PbrSceneRenderer pbr(gpu.device());
    prepass.createPipeline(gpu.device(), loader, targets.framebuffer);
    pbr.createPipeline(gpu.device(), loader, targets.framebuffer);

    Camera camera(glm::radians(60.0f), 0.05f, glm::vec3(0.0f, 4.0f, 12.0f), glm::vec3(-0.35f, 0.0f, 0.0f));
    camera.width = float(extent.width);
    camera.height = float(extent.height);
    camera.updateProjection();
    DirectionalLight sun;
    sun.elevation = 35.0f;
    sun.azimuth = 200.0f;
    sun.power = 3.0f;
    Settings settings;
    settings.ambientColor = {0.05f, 0.06f, 0.07f};
    const glm::vec3 toSun = sun.orientation()[2];

    test::ScenePassInputs inputs(gpu, extent, 5, 256);
    ShadowCascades& shadows = inputs.shadows;
    shadows.splitLambda = 0.8f;
    shadows.distance = 40.0f;
    shadows.update(camera.fov, camera.aspect, camera.view, -toSun);
    for (ShadowCaster& caster : shadows.cascades) {
        applyCascadeSettings({-0.5f, 1.0f, 0.01f, 0.01f, -2.0f, -1.5f, 0.0f}, caster);
    }
    const auto render = [&](bool drawShadowMaps) {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            if (drawShadowMaps) {
                drawShadows(frame, cmd, scene.gpu, shadows);
            }
            prepass.execute(frame.into(cmd), targets.framebuffer, targets.depthCopy.transientPair(), camera, scene.gpu,
                            culler);
            pbr.execute(frame.into(cmd), targets.framebuffer, camera, scene.gpu, culler, sun, shadows.cascades,
                        inputs.ambientOcclusion.transientPair(), inputs.lightTiles, settings);
        });
        return test::readHdrColor(gpu, targets.color);
    };
    inputs.clearShadowMaps(gpu, 0.0f); // nothing occludes
    const auto lit = render(false);
    inputs.clearShadowMaps(gpu, 1.0f); // everything occludes
    const auto dark = render(false);
    const auto shaded = render(true);
    settings.visualizeCascades = true;
    const auto tinted = render(true);

    // Decided with this much room around the blocks: a few texels of the farther cascades.
    constexpr float margin = 0.4f;
    const glm::mat4 toWorld = glm::inverse(camera.view);
    int litPixels = 0;
    int shadowedPixels[2] = {0, 0};
    std::set<std::array<int, 3>> shadowedCascadeTints;
    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            // The ray through the pixel's centre; the passes draw with row 0 at the top.
            const glm::vec2 ndc((x + 0.5f) / extent.width * 2.0f - 1.0f, 1.0f - (y + 0.5f) / extent.height * 2.0f);
            const glm::vec3 direction = glm::mat3(toWorld) * glm::vec3(ndc.x / camera.projection[0][0],
                                                                         ndc.y / camera.projection[1][1], -1.0f);
            const auto onGround = rayEnters(camera.position, direction, grown(ground, 1e-4f));
            if (!onGround || std::any_of(std::begin(blocks), std::end(blocks), [&](const Box& block) {
                    const auto onBlock = rayEnters(camera.position, direction, grown(block, margin));
                    return onBlock && *onBlock < *onGround;
                })) {
                continue;
            }
            const glm::vec3 point = camera.position + direction * *onGround;
            std::optional<int> shadowedBy;
            bool nearAnEdge = false;
            for (int b = 0; b < 2; ++b) {
                if (rayEnters(point, toSun, grown(blocks[b], -margin))) {
                    shadowedBy = b;
                } else if (rayEnters(point, toSun, grown(blocks[b], margin))) {
                    nearAnEdge = true;
                }
            }
            if (nearAnEdge && !shadowedBy) {
                continue;
            }
            const std::size_t i = y * extent.width + x;
            const float contrast = lit[i].g - dark[i].g;
            ASSERT_GT(contrast, 0.05f) << "the sun lights the ground at " << x << "," << y;
            const float expected = shadowedBy ? dark[i].g : lit[i].g;
            ASSERT_NEAR(shaded[i].g, expected, 0.15f * contrast)
                << x << "," << y << (shadowedBy ? " in the shadow" : " in the sun");
            if (shadowedBy) {
                ++shadowedPixels[*shadowedBy];
                const glm::vec3 tint = glm::vec3(tinted[i]) / glm::vec3(shaded[i]);
                shadowedCascadeTints.insert({int(std::round(tint.r * 10.0f)), int(std::round(tint.g * 10.0f)),
                                             int(std::round(tint.b * 10.0f))});
            } else {
                ++litPixels;
            }
        }
    }
    EXPECT_GT(litPixels, 1000);
    EXPECT_GT(shadowedPixels[0], 20);
    EXPECT_GT(shadowedPixels[1], 10);
    // "Visualize" tints each cascade differently: the shadows were found in two cascades at least.
    EXPECT_GE(shadowedCascadeTints.size(), 2u);
}

} // namespace
