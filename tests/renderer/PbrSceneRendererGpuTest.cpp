// The scene pass on lavapipe: radiance of a sunlit plane against the glTF metallic-roughness BRDF,
// shadows, ambient occlusion, normal maps and the light tiles.
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/PbrSceneRenderer.hpp"
#include "scene/GpuData.hpp"
#include "support/Finite.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/LogCapture.hpp"
#include "support/ScenePassTargets.hpp"

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// With 16-pixel light tiles, as the tile tests expect, 64 by 48 gives 4 tiles per row and 3 rows,
// which makes the 12 tiles the line-of-sight test fills.
constexpr vk::Extent2D extent{64, 48};

// Holds the material factors in double precision. The same values build the glTF material and
// compute the expected radiance, so both sides agree.
struct Surface {
    glm::dvec3 albedo;
    double roughness;
    double metallic;
};

// The glTF reference metallic-roughness BRDF times n.l.
glm::dvec3 brdfTimesCosine(const Surface& s, const glm::dvec3& n, const glm::dvec3& v, const glm::dvec3& l) {
    // Light from below the surface adds nothing. Returning early also keeps the visibility term
    // below from being formed with a negative cosine.
    const double nl = glm::dot(n, l);
    if (nl <= 0.0) {
        return glm::dvec3(0.0);
    }
    const double nv = glm::dot(n, v);
    const glm::dvec3 h = glm::normalize(v + l);
    // alpha is roughness squared, so alpha2 is roughness to the fourth. For example, roughness 0.6
    // gives 0.1296.
    const double alpha2 = std::pow(s.roughness, 4.0);
    // The GGX normal distribution D, evaluated at n.h.
    const double d = alpha2 / (glm::pi<double>() * std::pow(std::pow(glm::dot(n, h), 2.0) * (alpha2 - 1.0) + 1.0, 2.0));
    // The height-correlated Smith visibility term. It already includes the 1 / (4 n.l n.v) of the
    // specular denominator, so the specular term below is just f * d * vis.
    const double vis = 0.5 / (nl * std::sqrt(nv * nv * (1.0 - alpha2) + alpha2) +
                              nv * std::sqrt(nl * nl * (1.0 - alpha2) + alpha2));
    // Dielectrics reflect 4% at normal incidence, and metals reflect their albedo; metallic blends
    // between the two.
    const glm::dvec3 f0 = glm::mix(glm::dvec3(0.04), s.albedo, s.metallic);
    // Schlick's Fresnel approximation, taken at v.h.
    const glm::dvec3 f = f0 + (1.0 - f0) * std::pow(1.0 - glm::dot(v, h), 5.0);
    // The Lambert lobe keeps only the energy the Fresnel term did not reflect, and it vanishes for
    // metallic 1.
    const glm::dvec3 diffuse = (1.0 - f) * s.albedo * (1.0 - s.metallic) / glm::pi<double>();
    return (diffuse + f * d * vis) * nl;
}

// A normal texel's direction in the plane's tangent frame (tangent +X, bitangent +Y, normal +Z):
// red and green hold x and y, z is rebuilt.
glm::dvec3 texelNormal(std::array<unsigned char, 2> texel) {
    // Maps a byte onto [-1, 1]. 128 gives about 0.0039, so the "facing out" texel is nearly but
    // not exactly +Z. 230 gives about 0.804, and then z is about 0.595.
    const double x = texel[0] / 255.0 * 2.0 - 1.0;
    const double y = texel[1] / 255.0 * 2.0 - 1.0;
    return glm::normalize(glm::dvec3(x, y, std::sqrt(1.0 - x * x - y * y)));
}

class PbrSceneRendererGpuTest : public test::GpuTest {
protected:
    PbrSceneRendererGpuTest() {
        // Must be set before the pipelines are created below, since they load their shaders
        // through this loader.
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        prepass.createPipeline(gpu.device(), loader, targets.framebuffer);
        culler.createPipeline(gpu.device(), loader);
        renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
        // The default sun used by every test. Tests that change it do so before rendering, and
        // render() refits the shadow cascades from it each call.
        sun.elevation = 35.0f;
        sun.azimuth = 20.0f;
        sun.color = {1.0f, 0.9f, 0.8f};
        sun.power = 3.0f;
        settings.ambientColor = {0.05f, 0.06f, 0.07f};
    }

    // A plane filling the view, with one material and optionally a constant normal texture.
    static test::GltfBuilder plane(const Surface& surface, std::optional<std::array<unsigned char, 2>> normalTexel) {
        test::GltfBuilder builder;
        const int material = builder.addMaterial();
        auto& pbr = builder.model.materials[material].pbrMetallicRoughness;
        pbr.baseColorFactor = {surface.albedo.r, surface.albedo.g, surface.albedo.b, 1.0};
        pbr.roughnessFactor = surface.roughness;
        pbr.metallicFactor = surface.metallic;
        if (normalTexel) {
            std::vector<unsigned char> pixels;
            // A 4 by 4 RGB image, 16 texels of the same normal. The expected value rebuilds z from
            // red and green, so the blue byte plays no part in it.
            for (int i = 0; i < 16; ++i) {
                pixels.insert(pixels.end(), {(*normalTexel)[0], (*normalTexel)[1], 255});
            }
            builder.model.materials[material].normalTexture.index = builder.addTexture(builder.addPngImage(4, 4, 3, pixels));
        }
        // The quad is the scene's only root here. planeWithLamp and the flattening test both refer
        // to it as node 0.
        builder.setRoots({test::addQuad(builder, 3.0f, material)});
        return builder;
    }

    // The plane with one point lamp at `at`.
    scene::Scene planeWithLamp(const Surface& surface, const glm::vec3& at) {
        test::GltfBuilder builder = plane(surface, std::nullopt);
        const int lightNode = builder.addNode("lamp");
        builder.model.nodes[lightNode].translation = {at.x, at.y, at.z};
        builder.attachLight(lightNode, builder.addLight("point", glm::vec3(1.0f, 0.8f, 0.6f)));
        // Replaces the roots so the scene holds both the quad, node 0, and the lamp. Without the
        // lamp node among the roots, the light would not reach the loaded scene.
        builder.setRoots({0, lightNode});
        return test::loadScene(gpu, builder);
    }

    std::vector<glm::vec4> render(scene::GpuData& scene, test::ScenePassInputs& inputs) {
        // Refits the cascades on every render from the current camera and the direction the
        // sunlight travels, which is the negated toward-sun axis.
        inputs.shadows.update(camera.fov, camera.aspect, camera.view, -sun.orientation()[2]);
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            // The prepass is recorded first in the same command buffer, with the same scene and
            // culler, so the scene pass draws over the depth it wrote.
            prepass.execute(frame.into(cmd), targets.framebuffer,
                            targets.depthCopy.transientPair(), camera, scene, culler);
            renderer.execute(frame.into(cmd), targets.framebuffer, camera, scene, culler, sun,
                             inputs.shadows.cascades, inputs.ambientOcclusion.transientPair(), inputs.lightTiles,
                             settings);
        });
        // Read back after the commands have finished. Texels are row-major, so pixel (x, y) sits
        // at y * width + x.
        return test::readHdrColor(gpu, targets.color);
    }

    ShaderLoader loader;
    test::HdrTargets targets{gpu, extent, vk::SampleCountFlagBits::e1};
    DepthPrepassRenderer prepass{gpu.physicalDevice()};
    PbrSceneRenderer renderer{gpu.device()};
    FrustumCuller culler{gpu.device(), gpu.physicalDevice()};
    Camera camera = test::frontCamera(extent);
    DirectionalLight sun;
    Settings settings;
};

TEST_F(PbrSceneRendererGpuTest, SunlitPlaneHasTheRadianceOfTheBrdf) {
    const Surface surface{{0.6, 0.5, 0.4}, 0.6, 0.0};
    const struct {
        const char* name;
        std::optional<std::array<unsigned char, 2>> normalTexel;
        int cascades;
        float shadowDepth; // 1: every map occludes everything
        float occlusion;
        bool whiteWorld;
    } cases[] = {
        {"flat", std::nullopt, 5, 0.0f, 1.0f, false},
        {"in shadow", std::nullopt, 5, 1.0f, 1.0f, false},
        {"in shadow, half occluded ambient", std::nullopt, 5, 1.0f, 0.5f, false},
        {"two cascades, in shadow", std::nullopt, 2, 1.0f, 1.0f, false},
        {"white world", std::nullopt, 5, 0.0f, 1.0f, true},
        {"normal map facing out", std::array<unsigned char, 2>{128, 128}, 5, 0.0f, 1.0f, false},
        {"normal map tilted", std::array<unsigned char, 2>{230, 128}, 5, 0.0f, 1.0f, false},
    };
    // Pixels spread over the view, from near the top-left corner to near the bottom-right, so
    // errors that grow with view angle show up.
    const uint32_t pixels[][2] = {{3, 4}, {32, 24}, {50, 10}, {60, 44}, {20, 40}};
    const glm::dvec3 toSun(sun.orientation()[2]);
    // The sun's radiance as color times power, (3, 2.7, 2.4) for the fixture's sun.
    const glm::dvec3 sunRadiance = glm::dvec3(sun.color) * double(sun.power);
    std::optional<std::vector<glm::vec4>> flat;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene scene = test::loadScene(gpu, plane(surface, c.normalTexel));
        test::ScenePassInputs inputs(gpu, extent, c.cascades);
        // Depth 1 makes every map occlude everything, so the expected value then holds only the
        // ambient term.
        inputs.clearShadowMaps(gpu, c.shadowDepth);
        inputs.clearAmbientOcclusion(gpu, c.occlusion);
        settings.whiteWorld = c.whiteWorld;
        test::LogCapture log;
        const auto color = render(scene.gpu, inputs);
        // A cascade count other than 5 must log the size mismatch, and 5 must not.
        EXPECT_EQ(log.text().find("Shadow cascade size doesn't match") != std::string::npos, c.cascades != 5);

        Surface shaded = surface;
        if (c.whiteWorld) {
            // White world shades with a grey albedo of 0.8 in place of the material's colour.
            shaded.albedo = glm::dvec3(0.8);
        }
        const glm::dvec3 normal = c.normalTexel ? texelNormal(*c.normalTexel) : glm::dvec3(0.0, 0.0, 1.0);
        // Quantises the way an 8-bit map stores it. For example, 0.5 becomes round(127.5) = 128,
        // and 128 / 255 is about 0.50196.
        const double occlusion = std::round(c.occlusion * 255.0) / 255.0;
        for (const auto& [x, y] : pixels) {
            const glm::dvec3 p(test::pointOnGround(camera, extent, x, y));
            const glm::dvec3 toViewer = glm::normalize(glm::dvec3(camera.position) - p);
            glm::dvec3 expected = glm::dvec3(settings.ambientColor) * shaded.albedo * occlusion;
            if (c.shadowDepth == 0.0f) {
                expected += brdfTimesCosine(shaded, normal, toViewer, toSun) * sunRadiance;
            }
            const glm::vec4 actual = color[y * extent.width + x];
            for (int channel = 0; channel < 3; ++channel) {
                // The tolerance is 1% of the expected value plus 1e-3, so the dark ambient-only
                // cases still get a usable margin.
                EXPECT_NEAR(actual[channel], expected[channel], 0.01 * expected[channel] + 1e-3)
                    << "pixel " << x << "," << y << " channel " << channel;
            }
            EXPECT_EQ(actual.a, 1.0f);
            // A tilted normal map must change each sampled pixel from the flat image by more than
            // 0.05. The {128, 128} texel is skipped because it is nearly +Z.
            if (flat && c.normalTexel && (*c.normalTexel)[0] != 128) {
                EXPECT_GT(glm::length((*flat)[y * extent.width + x] - actual), 0.05f) << "pixel " << x << "," << y;
            }
        }
        // Only the first case, "flat", is kept as the reference image.
        if (!flat) {
            flat = color;
        }
    }
}

// The sun behind the viewer at the largest power a field takes, on a rough and on a smooth plane whose
// highlight fills the middle of the view: every texel is finite, and none darker than at power 3.
TEST_F(PbrSceneRendererGpuTest, TheSunAtTheLargestPowerKeepsEveryTexelFinite) {
    sun.elevation = 0.0f;
    sun.azimuth = 0.0f;
    // A rough dielectric and a smooth metal. The smooth one concentrates the highlight, pushing
    // values highest.
    for (const Surface& surface : {Surface{{0.6, 0.5, 0.4}, 0.6, 0.0}, Surface{{0.9, 0.8, 0.7}, 0.1, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "roughness " << surface.roughness);
        scene::Scene scene = test::loadScene(gpu, plane(surface, std::nullopt));
        test::ScenePassInputs inputs(gpu, extent, 5);
        sun.power = 3.0f;
        const auto ordinary = render(scene.gpu, inputs);
        // The largest finite float times colour channels of up to 1 sits at the edge of float
        // range, so any further multiplication can overflow.
        sun.power = std::numeric_limits<float>::max();
        const auto largest = render(scene.gpu, inputs);
        EXPECT_EQ(test::nonFiniteTexels(largest), 0u) << "of " << largest.size();
        for (std::size_t i = 0; i < largest.size(); ++i) {
            for (int channel = 0; channel < 3; ++channel) {
                // More power may only brighten. A texel that came out lower than at power 3 would
                // show a clamp or wrap going the wrong way.
                ASSERT_GE(largest[i][channel], ordinary[i][channel])
                    << "pixel " << i % extent.width << "," << i / extent.width << " channel " << channel;
            }
        }
    }
}

// A glTF node may be scaled to 0 on one axis, to flatten a part: the plane flattened along its own
// normal looks as it did, lit in every texel, as it does scaled by a half.
TEST_F(PbrSceneRendererGpuTest, APlaneScaledToZeroAlongItsNormalIsLitAsBefore) {
    const Surface surface{{0.6, 0.5, 0.4}, 0.6, 0.0};
    test::ScenePassInputs inputs(gpu, extent, 5);
    scene::Scene unscaled = test::loadScene(gpu, plane(surface, std::nullopt));
    const auto before = render(unscaled.gpu, inputs);
    // Both signs of zero are tried. 0.5 is a nonzero scale along the same axis, which must also
    // leave the lighting unchanged.
    for (const double depthScale : {0.0, -0.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << "scaled " << depthScale << " along the normal");
        test::GltfBuilder builder = plane(surface, std::nullopt);
        // Scales node 0, the quad, along its own z, which is the plane's normal in the tangent
        // frame texelNormal uses.
        builder.model.nodes[0].scale = {1.0, 1.0, depthScale};
        scene::Scene flattened = test::loadScene(gpu, builder);
        const auto color = render(flattened.gpu, inputs);
        EXPECT_EQ(test::nonFiniteTexels(color), 0u) << "of " << color.size();
        for (std::size_t i = 0; i < color.size(); ++i) {
            for (int channel = 0; channel < 3; ++channel) {
                // A relative tolerance of 1e-3 of the unscaled value: flattening must not change
                // the shading beyond rounding.
                ASSERT_NEAR(color[i][channel], before[i][channel], 1e-3f * before[i][channel])
                    << "pixel " << i % extent.width << "," << i / extent.width << " channel " << channel;
            }
        }
    }
}

TEST_F(PbrSceneRendererGpuTest, TileLightsLightOnlyThePixelsOfTheirTile) {
    // The lamp hangs 0.5 above the plane's centre.
    scene::Scene scene = planeWithLamp({{0.6, 0.5, 0.4}, 0.6, 0.0}, {0.0f, 0.0f, 0.5f});
    // A radius above 2 lets the lamp reach every pixel of the chosen tile, so each of them must
    // brighten.
    ASSERT_GT(scene.lights.front().radius, 2.0f);

    test::ScenePassInputs inputs(gpu, extent, 5);
    const auto unlit = render(scene.gpu, inputs);
    // Four tiles per row: tile 5 is the second tile of the second row, pixels 16..31 both ways.
    std::vector<uint32_t> words(6 * 256, 0);
    words[5 * 256] = 1;
    words[5 * 256 + 1] = 0;
    inputs.writeLightTiles(gpu, words);
    const auto lit = render(scene.gpu, inputs);

    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            const std::size_t i = y * extent.width + x;
            // x / 16 and y / 16 are the pixel's tile column and row.
            if (x / 16 == 1 && y / 16 == 1) {
                ASSERT_GT(lit[i].r, unlit[i].r + 0.05f) << x << "," << y;
            } else {
                // Pixels outside the tile must match bit for bit, not just come close.
                ASSERT_EQ(lit[i], unlit[i]) << x << "," << y;
            }
        }
    }
}


// A lamp at the eye: in every pixel the light comes from where the viewer looks from, so the half vector
// is the direction to the viewer and their cosine rounds to either side of 1. Every texel stays finite.
TEST_F(PbrSceneRendererGpuTest, ALightOnTheLineOfSightKeepsEveryTexelFinite) {
    // The lamp sits at the eye, on a half-metallic surface of roughness 0.3.
    scene::Scene scene = planeWithLamp({{0.6, 0.5, 0.4}, 0.3, 0.5}, camera.position);
    // A radius above 4 lets the lamp reach the whole visible plane, so every finite pixel must
    // brighten.
    ASSERT_GT(scene.lights.front().radius, 4.0f);

    test::ScenePassInputs inputs(gpu, extent, 5);
    const auto unlit = render(scene.gpu, inputs);
    std::vector<uint32_t> words(12 * 256, 0);
    // Every one of the 12 tiles gets a count of 1. The zeroed word after it names light 0, the
    // lamp.
    for (std::size_t tile = 0; tile < 12; ++tile) {
        words[tile * 256] = 1;
    }
    inputs.writeLightTiles(gpu, words);
    const auto lit = render(scene.gpu, inputs);

    int notFinite = 0;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        if (!std::isfinite(lit[i].r) || !std::isfinite(lit[i].g) || !std::isfinite(lit[i].b)) {
            ++notFinite;
        } else {
            // Only finite pixels are compared. Non-finite ones are counted and reported together
            // below.
            EXPECT_GT(lit[i].r, unlit[i].r) << "pixel " << i % extent.width << "," << i / extent.width;
        }
    }
    EXPECT_EQ(notFinite, 0) << "of " << lit.size() << " texels";
}

} // namespace
