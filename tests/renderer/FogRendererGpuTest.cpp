// The volumetric fog on lavapipe: slabs of fog against their physical transmittance, no fog at
// density 0, the clamped inputs and sample count, the sun through the cascades, the froxels' lights, smooth
// glow and random grain, multisampled depth and the objects' debug names.
#include "renderer/FogLightRenderer.hpp"
#include "renderer/FogRenderer.hpp"
#include "renderer/SSAORenderer.hpp"

#include "DebugMode.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"
#include "support/ImageTransfer.hpp"
#include "support/LogCapture.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr vk::Extent2D extent{64, 64};
const glm::vec4 sceneColor{0.5f, 0.25f, 2.0f, 1.0f};

class FogRendererGpuTest : public test::GpuTest {
protected:
    FogRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        fogLight.createPipeline(gpu.device(), loader);
        fog.recreate(gpu.device(), loader, gpu.allocator(), fogResultExtent(extent));
        // A homogeneous medium lit by the ambient light alone.
        fog.samples = 8;
        fog.heightFalloff = 0.0f;
        sun.power = 0.0f;
        sun.elevation = 30.0f;
        inputs.shadows.update(camera.fov, camera.aspect, camera.view, -sun.orientation()[2]);
        setLights({scene::UberLight()});
    }

    void setLights(const std::vector<scene::UberLight>& records) {
        lights = Buffer(gpu.allocator(), {records.size() * sizeof(scene::UberLight),
                                          vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst,
                                          {}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal, {}, {}});
        gpu.uploadValues<scene::UberLight>(lights.getBuffer(), records);
    }

    // Every pixel (and sample) of the depth attachment at one view depth, the colour at sceneColor.
    void setScene(test::HdrTargets& targets, ImageBase& color, float viewDepth) {
        ImageWithView& depth = targets.depth;
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            depth.barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearDepthStencilImage(depth.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue(camera.near / viewDepth, 0),
                                       depth.properties.fullRange());
        });
        test::fillHdrColor(gpu, color, sceneColor);
    }

    // The froxel pass, then the fog of frame `frameIndex` over `color`; returns the colour.
    std::vector<glm::vec4> render(test::HdrTargets& targets, ImageWithView& color, uint32_t frameIndex = 3) {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            fogLight.execute(frame.into(cmd), lights.getBuffer(), camera.projection, camera.view, camera.near,
                             targets.targets.lightFroxelIndices);
            fog.execute(frame.into(cmd), targets.depth.transientPair(), color.transientPair(), sun, ambientColor,
                        fogColor, inputs.shadows.cascades, camera.view, camera.projection, camera.near, frameIndex,
                        lights.getBuffer(), targets.targets.lightFroxelIndices, ssao.noise.getView());
        });
        return test::readHdrColor(gpu, color);
    }

    // A lamp a little off the centre of the view in a thick, even slab of fog, with little ambient light.
    void placeLampInThickFog() {
        fog.density = 0.2f;
        fog.heightFalloff = 0.0f;
        ambientColor = glm::vec3(0.05f);
        scene::UberLight lamp;
        lamp.position = {1.0f, 0.5f, -6.0f}; // 8 ahead of the camera
        lamp.radius = 12.0f;
        lamp.color = glm::vec3(60.0f);
        lamp.k = 0.05f;
        setLights({scene::UberLight(), lamp});
    }

    // The extinction of an exponential height fog, density * exp(-falloff * height), summed along
    // the view ray through the centre of pixel (x, y) up to the plane at `viewDepth`, numerically.
    double opticalDepth(uint32_t x, uint32_t y, double viewDepth, double density, double falloff) const {
        return opticalDepth(glm::dvec2((x + 0.5) / extent.width, (y + 0.5) / extent.height), viewDepth, density,
                            falloff);
    }
    // The same through a point of the screen given in [0, 1]^2 from the top left.
    double opticalDepth(glm::dvec2 screen, double viewDepth, double density, double falloff) const {
        const double t = std::tan(camera.fov * 0.5);
        const glm::dvec3 ray((screen.x * 2.0 - 1.0) * t * camera.aspect, (1.0 - screen.y * 2.0) * t, -1.0);
        const double length = viewDepth * glm::length(ray);
        const double rise = (glm::dmat3(glm::inverse(camera.view)) * glm::normalize(ray)).y;
        constexpr int steps = 20000;
        double sum = 0.0;
        for (int i = 0; i < steps; ++i) {
            const double s = (i + 0.5) / steps * length;
            sum += density * std::exp(-falloff * (camera.position.y + s * rise));
        }
        return sum * length / steps;
    }

    ShaderLoader loader;
    FogLightRenderer fogLight{gpu.device()};
    FogRenderer fog{gpu.device()};
    // It loads the blue noise that jitters the fog's steps.
    SSAORenderer ssao{gpu.device(), gpu.allocator(), gpu.queue(),
                      std::filesystem::path(VELMORA_SOURCE_DIR) / ssaoNoisePath};
    Camera camera = test::frontCamera(extent);
    DirectionalLight sun;
    glm::vec3 ambientColor{1.0f};
    glm::vec3 fogColor{1.0f};
    test::HdrTargets targets{gpu, extent, vk::SampleCountFlagBits::e1};
    test::ScenePassInputs inputs{gpu, extent, 5};
    Buffer lights;
};

const uint32_t probes[][2] = {{32, 32}, {31, 30}, {5, 7}, {60, 3}, {2, 62}, {45, 50}};

// The fog over a wall, lit by an ambient light only: each pixel becomes C T + A F (1 - T) for the
// ambient light A and fog colour F, with T = exp(-optical depth) along its view ray.
void expectSlab(const std::vector<glm::vec4>& color, const glm::vec3& scattered,
                const std::function<double(uint32_t, uint32_t)>& opticalDepth) {
    for (const auto& [x, y] : probes) {
        const double transmittance = std::exp(-opticalDepth(x, y));
        const glm::vec4 actual = color[y * extent.width + x];
        for (int channel = 0; channel < 3; ++channel) {
            const double expected = sceneColor[channel] * transmittance + scattered[channel] * (1.0 - transmittance);
            EXPECT_NEAR(actual[channel], expected, 0.01 * expected + 2e-3)
                << "pixel " << x << "," << y << " channel " << channel;
        }
        EXPECT_EQ(actual.a, sceneColor.a);
    }
}

TEST_F(FogRendererGpuTest, TheFogHasTheTransmittanceOfItsMedium) {
    const glm::vec3 white(1.0f);
    const struct {
        float density;
        float viewDepth;
        int samples;
        float falloff = 0.0f;
        float cameraHeight = 0.0f;
        glm::vec3 ambient = glm::vec3(1.0f), fogColor = glm::vec3(1.0f);
    } cases[] = {{0.05f, 10.0f, 8}, {0.2f, 4.0f, 8}, {0.02f, 60.0f, 8}, {0.3f, 5.0f, 1},
                 // The fog colour tints what the fog scatters.
                 {0.1f, 8.0f, 8, 0.0f, 0.0f, {0.5f, 1.0f, 2.0f}, {1.0f, 0.5f, 0.25f}},
                 // Sample counts below 1 march as one step.
                 {0.1f, 6.0f, 0}, {0.1f, 6.0f, -4},
                 // Thinning with height: rays up and down see different fog, whatever the steps.
                 {0.3f, 12.0f, 8, 0.5f, 1.5f}, {0.3f, 12.0f, 2, 0.5f, -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "density " << c.density << ", depth " << c.viewDepth << ", samples "
                                          << c.samples << ", falloff " << c.falloff);
        fog.density = c.density;
        fog.samples = c.samples;
        fog.heightFalloff = c.falloff;
        ambientColor = c.ambient;
        fogColor = c.fogColor;
        camera.position.y = c.cameraHeight;
        camera.updateView();
        setScene(targets, targets.color, c.viewDepth);
        expectSlab(render(targets, targets.color), c.ambient * c.fogColor, [&](uint32_t x, uint32_t y) {
            return opticalDepth(x, y, c.viewDepth, c.density, c.falloff);
        });
    }
}

// High above the fog, deep below its thick layer, looking up, down or level: the transmittance that
// the sampling program finds for each half-resolution texel's ray is finite and exact. Each case's
// density puts an optical depth of 1 on the centre ray where a float can hold it; elsewhere the fog
// is all but absent or opaque.
TEST_F(FogRendererGpuTest, TheTransmittanceIsExactFromAnyHeightInAnyDirection) {
    const vk::Extent2D half = fogResultExtent(extent);
    const struct {
        const char* name;
        float pitch;
    } directions[] = {{"up", glm::half_pi<float>()}, {"down", -glm::half_pi<float>()}, {"level", 0.0f}};
    for (const float height : {0.0f, 100.0f, 400.0f, 2000.0f}) {
        for (const auto& direction : directions) {
            for (const float falloff : {0.01f, 0.1f, 1.0f}) {
                for (const float viewDepth : {30.0f, 1000.0f}) {
                    SCOPED_TRACE(::testing::Message() << "from " << height << " " << direction.name << ", falloff "
                                                      << falloff << ", depth " << viewDepth);
                    camera.position.y = height;
                    camera.pitch = direction.pitch;
                    camera.updateView();
                    const double centre = opticalDepth(glm::dvec2(0.5), viewDepth, 1.0, falloff);
                    fog.density = float(std::clamp(1.0 / centre, 1e-6, 1e6));
                    fog.heightFalloff = falloff;
                    setScene(targets, targets.color, viewDepth);
                    render(targets, targets.color);
                    // rgb: the light scattered toward the eye; a: the transmittance.
                    const auto fogResult = test::readHdrColor(gpu, *fog.resultImage);
                    const auto finite = [](const glm::vec4& texel) {
                        return std::isfinite(texel.r) && std::isfinite(texel.g) && std::isfinite(texel.b) &&
                               std::isfinite(texel.a);
                    };
                    EXPECT_TRUE(std::all_of(fogResult.begin(), fogResult.end(), finite));
                    for (const auto& [x, y] : probes) {
                        const uint32_t tx = x / 2;
                        const uint32_t ty = y / 2;
                        const glm::dvec2 screen((tx + 0.5) / half.width, (ty + 0.5) / half.height);
                        const double expected = std::exp(-opticalDepth(screen, viewDepth, fog.density, falloff));
                        EXPECT_NEAR(fogResult[ty * half.width + tx].a, expected, 0.002) << "texel " << tx << "," << ty;
                    }
                }
            }
        }
    }
}

// Across a silhouette the half-resolution fog does not bleed: each pixel next to the edge gets the
// fog of its own depth.
TEST_F(FogRendererGpuTest, AtADepthEdgeEachSideKeepsItsOwnFog) {
    fog.density = 0.1f;
    constexpr uint32_t edge = 33; // a fog texel covers one near and one far column here
    constexpr float nearDepth = 2.0f;
    constexpr float farDepth = 40.0f;
    std::vector<float> depths(extent.width * extent.height);
    for (uint32_t y = 0; y < extent.height; ++y) {
        for (uint32_t x = 0; x < extent.width; ++x) {
            depths[y * extent.width + x] = camera.near / (x < edge ? nearDepth : farDepth);
        }
    }
    test::writeImage(gpu, targets.depth, std::as_bytes(std::span(depths)));
    test::fillHdrColor(gpu, targets.color, sceneColor);
    const auto color = render(targets, targets.color);
    const uint32_t y = 20;
    for (uint32_t x = edge - 3; x < edge + 3; ++x) {
        const double transmittance = std::exp(-opticalDepth(x, y, x < edge ? nearDepth : farDepth, 0.1, 0.0));
        const double expected = sceneColor.b * transmittance + (1.0 - transmittance);
        EXPECT_NEAR(color[y * extent.width + x].b, expected, 0.02 * expected) << "column " << x;
    }
}

// A density of exactly 0 records nothing: the colour keeps its bits and no image or buffer is
// touched. A negative density runs the pass, as no fog.
TEST_F(FogRendererGpuTest, NoFogAtDensityZeroOrBelow) {
    const std::vector<glm::vec4> untouched(extent.width * extent.height, sceneColor);
    for (const float density : {0.0f, -0.5f}) {
        SCOPED_TRACE(density);
        fog.density = density;
        setScene(targets, targets.color, 8.0f);
        const ImageResourceState depthBefore = targets.depth.state;
        const ImageResourceState colorBefore = targets.color.state;
        const BufferResourceState froxelsBefore = targets.targets.lightFroxelIndices.state;
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            fog.execute(frame.into(cmd), targets.depth.transientPair(), targets.color.transientPair(), sun,
                        ambientColor, fogColor, inputs.shadows.cascades, camera.view, camera.projection, camera.near,
                        0, lights.getBuffer(), targets.targets.lightFroxelIndices, ssao.noise.getView());
        });
        const bool recorded = density != 0.0f;
        EXPECT_EQ(targets.depth.state != depthBefore, recorded);
        EXPECT_EQ(targets.color.state != colorBefore, recorded);
        EXPECT_EQ(targets.targets.lightFroxelIndices.state != froxelsBefore, recorded);
        EXPECT_EQ(test::readHdrColor(gpu, targets.color), untouched);
    }
}

// A sample count typed past the panel's slider would size every pixel's march: the pass takes the
// nearest count of the range, and says so once.
TEST_F(FogRendererGpuTest, TheSampleCountIsHeldToItsPanelRange) {
    Settings settings;
    const test::LogCapture log;
    for (const auto& [typed, held] : {std::pair{64, 64}, {0, 1}, {-3, 1}, {129, 128}, {100000, 128}}) {
        settings.fogSamples = typed;
        fog.applySettings(settings);
        EXPECT_EQ(fog.samples, held) << typed;
    }
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    EXPECT_NE(log.text().find("Fog \"Samples\" 0 is outside its range 1 to 128: 1 is used"), std::string::npos);
}

// The sun scatters into the fog where the cascades see it; in full shadow the fog is as without sun.
// A positive G scatters forward: the fog glows toward the sun and stays darker with the sun behind.
TEST_F(FogRendererGpuTest, TheSunLightsTheFogWhereTheCascadesLetItThrough) {
    fog.density = 0.1f;
    ambientColor = glm::vec3(0.0f);
    const auto renderWithSun = [&](float power, float shadowDepth, float g) {
        sun.power = power;
        fog.g = g;
        inputs.shadows.update(camera.fov, camera.aspect, camera.view, -sun.orientation()[2]);
        inputs.clearShadowMaps(gpu, shadowDepth);
        setScene(targets, targets.color, 10.0f);
        return render(targets, targets.color);
    };
    // The camera looks down -Z.
    for (const float azimuth : {10.0f, 190.0f}) {
        const bool sunAhead = azimuth > 90.0f;
        SCOPED_TRACE(sunAhead ? "sun ahead" : "sun behind");
        sun.azimuth = azimuth;
        const auto noSun = renderWithSun(0.0f, 0.0f, 0.7f);
        const auto lit = renderWithSun(5.0f, 0.0f, 0.7f);      // nothing occludes
        const auto shadowed = renderWithSun(5.0f, 1.0f, 0.7f); // everything occludes
        const auto backward = renderWithSun(5.0f, 0.0f, -0.7f);
        for (const auto& [x, y] : probes) {
            const std::size_t i = y * extent.width + x;
            EXPECT_GT(lit[i].r, noSun[i].r + 0.002f) << x << "," << y;
            EXPECT_EQ(shadowed[i], noSun[i]) << x << "," << y;
            EXPECT_EQ(lit[i].r > backward[i].r, sunAhead) << x << "," << y;
        }
    }
}

// A light in the fog lights the fog around it, through the froxels, and nothing far from it.
TEST_F(FogRendererGpuTest, ALightInTheFogLightsTheFogAroundIt) {
    fog.density = 0.2f;
    ambientColor = glm::vec3(0.0f);
    scene::UberLight lamp;
    lamp.position = {0.0f, 0.0f, -3.0f}; // 5 ahead of the camera, in the view's centre
    lamp.radius = 1.5f;
    lamp.color = glm::vec3(40.0f);
    lamp.k = 0.05f;
    const auto renderWith = [&](const scene::UberLight& light) {
        setLights({scene::UberLight(), light});
        setScene(targets, targets.color, 10.0f);
        return render(targets, targets.color);
    };
    const auto dark = renderWith(scene::UberLight());
    const auto lit = renderWith(lamp);
    EXPECT_GT(lit[32 * extent.width + 32].r, dark[32 * extent.width + 32].r + 0.05f);
    for (const auto& [x, y] : {std::pair{1u, 1u}, {62u, 1u}, {1u, 62u}, {62u, 62u}}) {
        EXPECT_EQ(lit[y * extent.width + x], dark[y * extent.width + x]) << x << "," << y;
    }
}

// How far each pixel's luminance lies from the median of its 3 x 3 neighbourhood, against that
// median, for every pixel off the border.
std::vector<double> departuresFromNeighbours(const std::vector<glm::vec4>& color, vk::Extent2D size) {
    const auto luminance = [&](uint32_t x, uint32_t y) {
        const glm::vec4& c = color[y * size.width + x];
        return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    };
    std::vector<double> departures;
    for (uint32_t y = 1; y + 1 < size.height; ++y) {
        for (uint32_t x = 1; x + 1 < size.width; ++x) {
            std::array<double, 9> around{};
            for (int i = 0; i < 9; ++i) {
                around[i] = luminance(x + i % 3 - 1, y + i / 3 - 1);
            }
            std::nth_element(around.begin(), around.begin() + 4, around.end());
            departures.push_back(std::abs(luminance(x, y) - around[4]) / around[4]);
        }
    }
    return departures;
}

// A lamp in a thick slab of fog, seen against the sky, with the panel's sample count and step
// contribution: its glow is smooth, each pixel close to what its neighbours show.
TEST_F(FogRendererGpuTest, ALampsGlowInThickFogIsSmooth) {
    const Settings defaults;
    fog.applySettings(defaults);
    placeLampInThickFog();
    for (const vk::Extent2D size : {vk::Extent2D{320, 180}, vk::Extent2D{160, 90}}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        test::HdrTargets screen(gpu, size, vk::SampleCountFlagBits::e1);
        fog.recreate(gpu.device(), loader, gpu.allocator(), fogResultExtent(size));
        camera = test::frontCamera(size);
        setScene(screen, screen.color, std::numeric_limits<float>::infinity()); // the sky everywhere
        // Jittered steps too long for the fog's depth or the lamp's reach speckle it at every texel.
        const auto departures = departuresFromNeighbours(render(screen, screen.color), size);
        EXPECT_LT(*std::max_element(departures.begin(), departures.end()), 0.3);
    }
}

// On which side of the median of the 17 x 17 texels around it (those in the picture) each texel's
// luminance lies: +1 above, -1 below, 0 on it. That is the grain without the glow it lies on, and
// without the few texels that catch a light's bright core outweighing all the others.
std::vector<double> grainOf(const std::vector<glm::vec4>& color, vk::Extent2D size) {
    constexpr int reach = 8;
    const int width = int(size.width);
    const int height = int(size.height);
    std::vector<double> luminance(color.size());
    for (std::size_t i = 0; i < color.size(); ++i) {
        luminance[i] = 0.2126 * color[i].r + 0.7152 * color[i].g + 0.0722 * color[i].b;
    }
    std::vector<double> grain(color.size());
    std::vector<double> around;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            around.clear();
            for (int v = std::max(y - reach, 0); v <= std::min(y + reach, height - 1); ++v) {
                for (int u = std::max(x - reach, 0); u <= std::min(x + reach, width - 1); ++u) {
                    around.push_back(luminance[v * width + u]);
                }
            }
            const auto middle = around.begin() + around.size() / 2;
            std::nth_element(around.begin(), middle, around.end());
            const double departure = luminance[y * width + x] - *middle;
            grain[y * width + x] = departure > 0.0 ? 1.0 : departure < 0.0 ? -1.0 : 0.0;
        }
    }
    return grain;
}

struct Correlation {
    double value = -1.0;
    int dx = 0;
    int dy = 0;
};

// The correlation of `a` with `b` moved by (dx, dy), where they overlap: 1 where one is the other moved.
double correlationAt(const std::vector<double>& a, const std::vector<double>& b, vk::Extent2D size, int dx, int dy) {
    const int width = int(size.width);
    const int height = int(size.height);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y) {
        for (int x = std::max(0, -dx); x < std::min(width, width - dx); ++x) {
            const double p = a[y * width + x];
            const double q = b[(y + dy) * width + x + dx];
            ab += p * q;
            aa += p * p;
            bb += q * q;
        }
    }
    return ab / std::sqrt(aa * bb);
}

// The strongest correlation of `a` with `b` moved by up to 12 texels each way, or by up to 128 along a
// row or a column, as far as a small texture tiled over the picture would repeat itself. A picture
// against itself unmoved is left out.
Correlation strongestCorrelation(const std::vector<double>& a, const std::vector<double>& b, vk::Extent2D size) {
    Correlation strongest;
    const auto consider = [&](int dx, int dy) {
        if (&a == &b && dx == 0 && dy == 0) {
            return;
        }
        const double value = correlationAt(a, b, size, dx, dy);
        if (value > strongest.value) {
            strongest = {value, dx, dy};
        }
    };
    constexpr int nearReach = 12;
    for (int dy = -nearReach; dy <= nearReach; ++dy) {
        for (int dx = -nearReach; dx <= nearReach; ++dx) {
            consider(dx, dy);
        }
    }
    // Beyond half the picture too little of it overlaps.
    for (int far = nearReach + 1; far <= 128; ++far) {
        for (const int sign : {-1, 1}) {
            if (2 * far <= int(size.width)) {
                consider(sign * far, 0);
            }
            if (2 * far <= int(size.height)) {
                consider(0, sign * far);
            }
        }
    }
    return strongest;
}

// With a single step, or with steps that each hold all the light they can, what a texel shows is the
// light at the point its jitter picks: the fog is grain. That grain is random, not a pattern of dots or
// cells: no texel's grain follows the grain of the texels a few steps away, or a tile's width away, in
// its own frame or in the next one.
TEST_F(FogRendererGpuTest, TheGrainOfFewStepsIsRandomNotAPattern) {
    placeLampInThickFog();
    const vk::Extent2D size{480, 270};
    test::HdrTargets screen(gpu, size, vk::SampleCountFlagBits::e1);
    fog.recreate(gpu.device(), loader, gpu.allocator(), fogResultExtent(size));
    camera = test::frontCamera(size);
    const struct {
        const char* name;
        int samples;
        float targetStepContribution;
    } cases[] = {{"Samples 1", 1, 0.2f}, {"Target Step Contribution 1.0", 32, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fog.samples = c.samples;
        fog.targetStepContribution = c.targetStepContribution;
        const auto grainOfFrame = [&](uint32_t frameIndex) {
            setScene(screen, screen.color, std::numeric_limits<float>::infinity()); // the sky everywhere
            render(screen, screen.color, frameIndex);
            // rgb: the light the fog scatters toward the eye, at half resolution.
            return grainOf(test::readHdrColor(gpu, *fog.resultImage), fogResultExtent(size));
        };
        const std::vector<double> frame = grainOfFrame(1000);
        const std::vector<double> next = grainOfFrame(1001);
        for (const auto& [against, what] : {std::pair{&frame, "its own frame"}, {&next, "the next frame"}}) {
            const Correlation strongest = strongestCorrelation(frame, *against, fogResultExtent(size));
            EXPECT_LT(strongest.value, 0.2) << "the grain follows " << what << " moved by " << strongest.dx << ", "
                                            << strongest.dy;
        }
    }
}

// With multisampling the fog reads the multisampled depth attachment and writes the resolve image,
// with the same result as without.
TEST_F(FogRendererGpuTest, MultisampledDepthGivesTheSameFog) {
    test::HdrTargets multisampled(gpu, extent, vk::SampleCountFlagBits::e4);
    ImageWithView& resolve = multisampled.targets.hdrColorResolve;
    ASSERT_TRUE(resolve.isValid());
    fog.density = 0.1f;
    setScene(multisampled, resolve, 7.0f);
    expectSlab(render(multisampled, resolve), glm::vec3(1.0f),
               [this](uint32_t x, uint32_t y) { return opticalDepth(x, y, 7.0, 0.1, 0.0); });
}

class FogRendererNamesGpuTest : public test::GpuTest {};

TEST_F(FogRendererNamesGpuTest, LayoutsPipelinesAndTheResultAreNamedInDebugMode) {
    struct RestoreDebugMode {
        ~RestoreDebugMode() { debugMode = false; }
    } restoreDebugMode;
    debugMode = true;
    std::vector<std::string> names;
    test::DispatcherStubs stubs;
    stubs.set<&vk::DispatchLoaderDynamic::vkSetDebugUtilsObjectNameEXT>(
        [&](VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
            names.emplace_back(info->pObjectName);
            return VK_SUCCESS;
        });
    ShaderLoader loader;
    loader.baseDirectory = VELMORA_SOURCE_DIR;
    FogRenderer fog(gpu.device());
    FogLightRenderer fogLight(gpu.device());
    EXPECT_EQ(names, (std::vector<std::string>{"fog_sample_descriptor_layout", "fog_filter_descriptor_layout",
                                               "fog_light_renderer_descriptor_layout"}));
    names.clear();
    fog.recreate(gpu.device(), loader, gpu.allocator(), {8, 4});
    fogLight.createPipeline(gpu.device(), loader);
    // Shader modules are named after their files.
    std::erase_if(names, [](const std::string& name) { return name.ends_with(".comp"); });
    EXPECT_EQ(names, (std::vector<std::string>{"fog_sample", "fog_filter", "fog_sample", "fog_filter",
                                               "fog_result_image", "fog_result_image_view", "light_froxel_assign"}));
    EXPECT_EQ(fog.resultImage->properties.width, 8u);
    EXPECT_EQ(fog.resultImage->properties.height, 4u);
}

} // namespace
