// The blob pass on lavapipe: the surfaces the compute step extracts (closed, on the metaball's
// sphere, facing out, each triangle once), the merging of metaballs, domains without a surface, and
// the draw over a small target.
#include "renderer/BlobRenderer.hpp"
#include "renderer/BlobSimulation.hpp"
#include "renderer/BlobSystem.hpp"
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/RenderTargets.hpp"
#include "scene/GpuData.hpp"
#include "support/Finite.hpp"
#include "support/GpuTestContext.hpp"
#include "support/ImageTransfer.hpp"
#include "support/MappedReadback.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"
#include "support/SynchronizationValidation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr float voxelSize = 0.05f;
constexpr float iso = 0.1f;

using Triangle = std::array<glm::vec3, 3>;

// The surface's triangles with their vertices welded by exact position: both sides of a voxel face,
// also across domains, must compute the same bits for a shared vertex.
struct Surface {
    std::vector<blob::Vertex> vertices;
    std::vector<std::array<uint32_t, 3>> triangles; // into `points`
    std::vector<glm::vec3> points;

    explicit Surface(const std::vector<blob::Vertex>& drawn) : vertices(drawn) {
        std::map<std::array<uint32_t, 3>, uint32_t> ids;
        const auto idOf = [&](const glm::vec3& p) {
            const std::array<uint32_t, 3> key{std::bit_cast<uint32_t>(p.x), std::bit_cast<uint32_t>(p.y),
                                              std::bit_cast<uint32_t>(p.z)};
            const auto [found, added] = ids.emplace(key, static_cast<uint32_t>(points.size()));
            if (added) {
                points.push_back(p);
            }
            return found->second;
        };
        for (std::size_t i = 0; i + 2 < drawn.size(); i += 3) {
            triangles.push_back({idOf(drawn[i].position), idOf(drawn[i + 1].position), idOf(drawn[i + 2].position)});
        }
    }

    // Every edge between two triangles, none open, none shared by three.
    bool closed() const {
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (const auto& t : triangles) {
            for (int k = 0; k < 3; ++k) {
                edges[std::minmax(t[k], t[(k + 1) % 3])] += 1;
            }
        }
        return std::all_of(edges.begin(), edges.end(), [](const auto& edge) { return edge.second == 2; });
    }

    std::size_t repeatedTriangles() const {
        std::set<std::array<uint32_t, 3>> unique;
        for (auto t : triangles) {
            std::sort(t.begin(), t.end());
            unique.insert(t);
        }
        return triangles.size() - unique.size();
    }

    std::size_t degenerateTriangles() const {
        return std::count_if(triangles.begin(), triangles.end(),
                             [](const auto& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; });
    }

    // Pieces of surface connected through shared vertices.
    std::size_t components() const {
        std::vector<uint32_t> parent(points.size());
        std::iota(parent.begin(), parent.end(), 0u);
        const auto root = [&](uint32_t i) {
            while (parent[i] != i) {
                i = parent[i] = parent[parent[i]];
            }
            return i;
        };
        for (const auto& t : triangles) {
            parent[root(t[1])] = root(t[0]);
            parent[root(t[2])] = root(t[0]);
        }
        std::set<uint32_t> roots;
        for (uint32_t i = 0; i < points.size(); ++i) {
            roots.insert(root(i));
        }
        return roots.size();
    }
};

class BlobRendererGpuTest : public test::GpuTest {
protected:
    static void SetUpTestSuite() { test::enableSynchronizationValidation(); }

    explicit BlobRendererGpuTest(vk::Extent2D extent = {64, 64}) : extent(extent) {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipelines(gpu.device(), loader, targets.framebuffer);
    }

    // The system's metaballs, radii base 0.1 and max 0.7 unless given.
    std::unique_ptr<blob::System> makeSystem(const std::vector<glm::vec3>& centres, float baseRadius = 0.1f,
                                             float maxRadius = 0.7f) {
        auto system =
            std::make_unique<blob::System>(gpu.allocator(), gpu.device(), static_cast<int>(centres.size()), voxelSize);
        for (std::size_t i = 0; i < centres.size(); ++i) {
            system->metaballs[i].position = centres[i];
            system->metaballs[i].baseRadius = baseRadius;
            system->metaballs[i].maxRadius = maxRadius;
        }
        system->isoParameter = iso;
        return system;
    }

    // The application's six metaballs at the start of their simulation around `centre`, with the
    // panel's "Max Radius".
    std::unique_ptr<blob::System> makeApplicationBlob(const glm::vec3& centre, float maxRadius) {
        Settings settings;
        settings.blobMaxRadius = maxRadius;
        const BlobSimulation simulation(6);
        auto system = makeSystem(std::vector<glm::vec3>(6));
        BlobBaseRadiusHold hold(voxelSize);
        placeMetaballs(system->metaballs, simulation.particles, centre, settings, hold);
        return system;
    }

    void extract(blob::System& system) {
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            system.update(gpu.allocator(), gpu.device(), cmd);
            renderer.executeCompute(frame.into(cmd), system, 12.5f);
        });
    }

    std::vector<vk::DrawIndirectCommand> commands(const blob::System& system) {
        return test::readMapped<vk::DrawIndirectCommand>(gpu, system.drawIndirectBuffer, system.domains.size());
    }

    // The drawn vertices of every domain, checking the commands on the way.
    std::vector<blob::Vertex> drawnVertices(const blob::System& system) {
        const auto drawn = commands(system);
        const auto slots = test::readMapped<blob::Vertex>(gpu, system.vertexBuffer, 3072 * system.domains.size());
        std::vector<blob::Vertex> vertices;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const vk::DrawIndirectCommand& command = drawn[i];
            EXPECT_EQ(command.firstVertex, 3072u * i);
            EXPECT_EQ(command.instanceCount, 1u);
            EXPECT_LE(command.vertexCount, 3072u);
            EXPECT_EQ(command.vertexCount % 3, 0u);
            const blob::Domain& domain = system.domains[i];
            for (uint32_t v = 0; v < std::min(command.vertexCount, 3072u); ++v) {
                const blob::Vertex& vertex = slots[command.firstVertex + v];
                const glm::vec3 p = vertex.position + system.origin;
                // On the domain's voxel edges, up to rounding.
                const bool inside = glm::all(glm::greaterThanEqual(p, domain.aabbMin - 1e-5f)) &&
                                    glm::all(glm::lessThanEqual(p, domain.aabbMax + 1e-5f));
                EXPECT_TRUE(inside) << "domain " << i << " vertex " << v;
                vertices.push_back(vertex);
            }
        }
        return vertices;
    }

    const vk::Extent2D extent;
    ShaderLoader loader;
    test::HdrTargets targets{gpu, extent, vk::SampleCountFlagBits::e1};
    BlobRenderer renderer{gpu.device()};
};

TEST_F(BlobRendererGpuTest, OneMetaballGivesAClosedSphereFacingOut) {
    // Off the grid, and across the cells at x = 2 (whose dispatch launches 12 invocations a row) and 3.
    const glm::vec3 centre(0.713f, 0.021f, -0.007f);
    const auto system = makeSystem({centre});
    extract(*system);
    const Surface surface(drawnVertices(*system));
    ASSERT_GT(surface.triangles.size(), 100u);

    double meanRadius = 0.0;
    for (const blob::Vertex& v : surface.vertices) {
        meanRadius += glm::length(v.position - centre);
    }
    meanRadius /= double(surface.vertices.size());
    EXPECT_GT(meanRadius, 0.1);
    EXPECT_LT(meanRadius, 0.7);
    for (const blob::Vertex& v : surface.vertices) {
        const glm::vec3 out = v.position - centre;
        EXPECT_NEAR(glm::length(out), meanRadius, voxelSize) << "on a sphere within one voxel";
        EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-4f);
        EXPECT_GT(glm::dot(v.normal, glm::normalize(out)), 0.95f) << "the normal points out";
        EXPECT_FLOAT_EQ(v.extra.y, 12.5f) << "the show clock";
    }
    EXPECT_TRUE(surface.closed());
    EXPECT_EQ(surface.repeatedTriangles(), 0u);
    EXPECT_EQ(surface.degenerateTriangles(), 0u);
    EXPECT_EQ(surface.components(), 1u);

    // The radius follows the radii: a wider metaball gives a wider sphere.
    system->metaballs[0].maxRadius = 0.9f;
    extract(*system);
    const Surface wider(drawnVertices(*system));
    double widerRadius = 0.0;
    for (const blob::Vertex& v : wider.vertices) {
        widerRadius += glm::length(v.position - centre);
    }
    EXPECT_GT(widerRadius / double(wider.vertices.size()), meanRadius + voxelSize);
    EXPECT_TRUE(wider.closed());
    EXPECT_EQ(wider.repeatedTriangles(), 0u);
}

TEST_F(BlobRendererGpuTest, TheWholeBlobIsExtractedAtTheLargestRadius) {
    // The application's six metaballs at the panel's largest radius.
    const glm::vec3 centre(0.37f, 0.52f, -0.21f);
    const auto system = makeApplicationBlob(centre, 2.0f);
    const std::size_t needed = blob::buildDomains(system->metaballs, voxelSize, system->origin).domains.size();
    // More slices than one storage descriptor's range holds.
    ASSERT_GT(needed * blob::domainVertexBytes, vk::DeviceSize(1) << 27);

    extract(*system);
    EXPECT_EQ(system->domains.size(), needed);
    const Surface surface(drawnVertices(*system));
    EXPECT_TRUE(surface.closed()) << "no side is cut off";
    EXPECT_EQ(surface.components(), 1u);
    EXPECT_EQ(surface.repeatedTriangles(), 0u);
    // The surface reaches out on every side of the centre, +x included.
    glm::vec3 lowest(0.0f);
    glm::vec3 highest(0.0f);
    for (const glm::vec3& p : surface.points) {
        lowest = glm::min(lowest, p - centre);
        highest = glm::max(highest, p - centre);
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GT(highest[axis], 1.0f) << "axis " << axis;
        EXPECT_LT(lowest[axis], -1.0f) << "axis " << axis;
    }
}

TEST_F(BlobRendererGpuTest, OverlappingMetaballsMergeDistantOnesDoNot) {
    const struct {
        float apart;
        std::size_t pieces;
    } cases[] = {{0.6f, 1}, {4.0f, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apart);
        const auto system = makeSystem({{-0.5f * c.apart, 0.01f, 0.02f}, {0.5f * c.apart, 0.01f, 0.02f}});
        extract(*system);
        const Surface surface(drawnVertices(*system));
        EXPECT_TRUE(surface.closed());
        EXPECT_EQ(surface.repeatedTriangles(), 0u);
        EXPECT_EQ(surface.components(), c.pieces);
    }
}

TEST_F(BlobRendererGpuTest, DomainsInsideTheCoreDrawNothing) {
    // A core of radius 1: the cells just around the centre lie wholly inside it.
    const auto system = makeSystem({{0.01f, 0.02f, 0.03f}}, 1.0f, 1.3f);
    extract(*system);
    const auto drawn = commands(*system);
    const auto empty = std::count_if(drawn.begin(), drawn.end(), [](const auto& c) { return c.vertexCount == 0; });
    EXPECT_GT(empty, 0);
    EXPECT_LT(static_cast<std::size_t>(empty), drawn.size());
    EXPECT_TRUE(Surface(drawnVertices(*system)).closed());
}

TEST_F(BlobRendererGpuTest, CrowdedDomainStopsAtItsCapacity) {
    // 125 droplets in one cell make more triangles than its 3072 vertex slots hold.
    std::vector<glm::vec3> lattice;
    for (int i = 0; i < 125; ++i) {
        lattice.push_back(glm::vec3(0.04f + 0.08f * float(i % 5), 0.04f + 0.08f * float(i / 5 % 5),
                                    0.04f + 0.08f * float(i / 25)) +
                          glm::vec3(0.003f, 0.007f, 0.011f));
    }
    const auto system = makeSystem(lattice, 0.0f, 0.055f);
    extract(*system);
    const auto drawn = commands(*system);
    uint32_t fullest = 0;
    for (const auto& command : drawn) {
        EXPECT_LE(command.vertexCount, 3072u);
        EXPECT_EQ(command.vertexCount % 3, 0u);
        fullest = std::max(fullest, command.vertexCount);
    }
    EXPECT_GT(fullest, 3072u - 30u) << "a voxel makes at most 30 vertices: the slots are filled up";
}

TEST_F(BlobRendererGpuTest, PoolsAreUsedInTurn) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    EXPECT_EQ(renderer.descriptorPools.items.size(), 2u);
    EXPECT_EQ(renderer.descriptorPools.index, 0);
    for (int frame = 1; frame <= 3; ++frame) {
        extract(*system);
        EXPECT_EQ(renderer.descriptorPools.index, frame % 2);
    }
}

class BlobDrawGpuTest : public BlobRendererGpuTest {
protected:
    using BlobRendererGpuTest::BlobRendererGpuTest;

    // Exactly representable in the half floats of the HDR colour.
    static constexpr glm::vec4 background{0.25f, 0.375f, 0.5f, 1.0f};

    // The drawn colour is the expected picture's, each channel within a thousandth of it.
    void expectColorNear(const std::vector<glm::vec4>& expected) const {
        ASSERT_EQ(color.size(), expected.size());
        for (std::size_t i = 0; i < color.size(); ++i) {
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_NEAR(color[i][channel], expected[i][channel], 1e-3f * expected[i][channel])
                    << "pixel " << i % extent.width << "," << i / extent.width << " channel " << channel;
            }
        }
    }

    // Extracts and draws the system over a background at `depth`; `before` records what the frame
    // records before the blob, in the same command buffer.
    void draw(blob::System& system, float depth, const std::optional<Camera>& view = {},
              const std::function<void(const PassContext&)>& before = {}) {
        const Camera camera = view.value_or(test::frontCamera(extent));
        test::fillHdrColor(gpu, targets.color, background);
        ImageWithView& stored = copyBehind ? *copyBehind : targets.targets.storedHdrColor;
        test::writeHalfColors(gpu, stored, storedColor);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            targets.depth.barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearDepthStencilImage(targets.depth.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue(depth, 0), targets.depth.properties.fullRange());
        });
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            if (before) {
                before(frame.into(cmd));
            }
            system.update(gpu.allocator(), gpu.device(), cmd);
            renderer.executeCompute(frame.into(cmd), system, showClock);
            renderer.executeDraw(frame.into(cmd), targets.framebuffer, stored.transientPair(), camera, sun,
                                 glm::vec3(0.45f, 0.6f, 1.0f), system);
        });
        depthStateAfterDraw = targets.depth.state;
        color = test::readHdrColor(gpu, targets.color);
        depths = test::readDepth(gpu, targets.depth);
    }

    glm::vec4 colorAt(uint32_t x, uint32_t y) const { return color[y * extent.width + x]; }
    float depthAt(uint32_t x, uint32_t y) const { return depths[y * extent.width + x]; }

    // The copy of the HDR colour that the blob refracts.
    std::function<glm::vec3(uint32_t, uint32_t)> storedColor = [](uint32_t, uint32_t) {
        return glm::vec3(1.0f, 0.5f, 0.25f);
    };
    // Another image for the copy of the HDR colour than the targets' own, when set.
    ImageWithView* copyBehind = nullptr;
    DirectionalLight sun;
    float showClock = 0.0f; // seconds
    std::vector<glm::vec4> color;
    std::vector<float> depths;
    ImageResourceState depthStateAfterDraw;
};

// The sun straight behind the viewer, seen along the line of sight through one pixel after another of
// the blob: the highlight's half vector is the direction to the viewer, and their cosine rounds to
// either side of 1. Every texel stays finite.
TEST_F(BlobDrawGpuTest, TheSunBehindTheViewerKeepsEveryTexelFinite) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    const Camera camera = test::frontCamera(extent);
    for (uint32_t k = 0; k < 12; ++k) {
        const uint32_t x = 26 + k;
        const uint32_t y = 27 + (k * 5) % 11;
        const glm::dvec3 toSun =
            glm::normalize(glm::dvec3(camera.position) - glm::dvec3(test::pointOnGround(camera, extent, x, y)));
        sun.elevation = float(glm::degrees(std::asin(toSun.y)));
        sun.azimuth = float(glm::degrees(std::atan2(toSun.x, toSun.z)));
        draw(*system, 0.0f);
        ASSERT_NE(colorAt(x, y), background) << "the blob covers " << x << "," << y;
        for (std::size_t i = 0; i < color.size(); ++i) {
            const glm::vec4& c = color[i];
            ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b))
                << "sun behind pixel " << x << "," << y << ": texel " << i % extent.width << "," << i / extent.width;
        }
    }
}

// The show clock at the largest float either way (the timeline typed past its slider), with the sun
// behind the viewer: the blob is drawn, every texel finite.
TEST_F(BlobDrawGpuTest, TheLargestShowClockKeepsEveryTexelFinite) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    constexpr float largest = std::numeric_limits<float>::max();
    const struct {
        const char* name;
        float clock;
    } cases[] = {{"show clock", largest}, {"show clock below 0", -largest}};
    sun.elevation = 0.0f;
    sun.azimuth = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showClock = c.clock;
        draw(*system, 0.0f);
        EXPECT_NE(colorAt(32, 32), background) << "the blob is drawn";
        EXPECT_EQ(test::nonFiniteTexels(color), 0u) << "of " << color.size();
    }
}

TEST_F(BlobDrawGpuTest, CoversTheCentreAndLeavesTheCorners) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    draw(*system, 0.0f);
    for (const auto& [x, y] : {std::pair{32u, 32u}, {31u, 31u}, {28u, 34u}}) {
        const glm::vec4 c = colorAt(x, y);
        EXPECT_NE(c, background) << x << "," << y;
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
        EXPECT_GT(depthAt(x, y), 0.0f);
    }
    for (const auto& [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}}) {
        EXPECT_EQ(colorAt(x, y), background) << x << "," << y;
        EXPECT_EQ(depthAt(x, y), 0.0f);
    }
    EXPECT_EQ(depthStateAfterDraw, ImageResourceState::DepthAttachmentWrite);
}

// One texel in every 2 x 2 of the copy behind the blob is not a number or infinite: the blob refracts
// the others, as if those were not there.
TEST_F(BlobDrawGpuTest, TexelsBehindThatAreNotFiniteLeaveNoTrace) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    draw(*system, 0.0f);
    const std::vector<glm::vec4> clean = color;
    const auto even = storedColor;
    storedColor = [&](uint32_t x, uint32_t y) {
        if (x % 2 == 0 && y % 2 == 0) {
            return (x + y) % 4 == 0 ? glm::vec3(NAN) : glm::vec3(INFINITY);
        }
        return even(x, y);
    };
    draw(*system, 0.0f);
    ASSERT_NE(clean[32 * extent.width + 32], background);
    expectColorNear(clean);
}

// The refraction's lookups are clamped to the edges of the copy behind: a copy of a single texel,
// where every tap of the bilinear filter lies at an edge, refracts as a whole copy of that colour does,
// with nothing read from outside the image.
TEST_F(BlobDrawGpuTest, ACopyOfOneTexelRefractsAsAWholeCopyOfItsColour) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    storedColor = [](uint32_t, uint32_t) { return glm::vec3(4.0f, 2.0f, 1.0f); };
    draw(*system, 0.0f);
    const std::vector<glm::vec4> whole = color;
    ImageWithView single = createRenderTarget(gpu.device(), gpu.allocator(), "stored_hdr_color_image",
                                              targets.targets.storedHdrColor.properties.format,
                                              vk::ImageAspectFlagBits::eColor, vk::SampleCountFlagBits::e1, {1, 1},
                                              vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled);
    copyBehind = &single;
    draw(*system, 0.0f);
    ASSERT_NE(whole[32 * extent.width + 32], background);
    expectColorNear(whole);
}

TEST_F(BlobDrawGpuTest, NearerSceneHidesTheBlob) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}});
    draw(*system, 0.9f); // reverse Z: nearer than the blob everywhere
    EXPECT_EQ(colorAt(32, 32), background);
    EXPECT_EQ(depthAt(32, 32), 0.9f);
}

TEST_F(BlobDrawGpuTest, NoDomainsDrawNothing) {
    const auto system = makeSystem({{0.0f, 0.0f, 0.0f}}, 1.0f, 0.2f);
    draw(*system, 0.0f);
    EXPECT_TRUE(system->domains.empty());
    EXPECT_TRUE(std::all_of(color.begin(), color.end(), [](const glm::vec4& c) { return c == background; }));
}

// The application's blob at its default radius spans dozens of domains, drawn in the frame after
// the scene's culled draws, whose draw count comes from a buffer: every domain is drawn all the same.
// Where an extracted vertex lands, the blob shows (at that pixel or one beside it, for vertices on
// the outline).
TEST_F(BlobDrawGpuTest, EveryDomainIsDrawnAfterTheScenesCulledDraws) {
    test::GltfBuilder builder;
    const int quad = test::addQuad(builder, 0.5f, builder.addMaterial());
    builder.model.nodes[quad].translation = {0.0, 0.0, -10.0}; // in view, behind the blob
    builder.setRoots({quad});
    scene::Scene scene = test::loadScene(gpu, builder);
    FrustumCuller culler(gpu.device(), gpu.physicalDevice());
    culler.createPipeline(gpu.device(), loader);
    DepthPrepassRenderer depthPrepass(gpu.physicalDevice());
    depthPrepass.createPipeline(gpu.device(), loader, targets.framebuffer);

    const auto system = makeApplicationBlob(glm::vec3(0.0f), 0.7f);
    Camera camera(glm::radians(60.0f), 0.1f, glm::vec3(0.0f, 0.0f, 4.0f), glm::vec3(0.0f));
    camera.width = static_cast<float>(extent.width);
    camera.height = static_cast<float>(extent.height);
    camera.updateProjection();
    draw(*system, 0.0f, camera, [&](const PassContext& pass) {
        depthPrepass.execute(pass, targets.framebuffer, targets.depthCopy.transientPair(), camera, scene.gpu, culler);
    });
    ASSERT_GT(system->domains.size(), 64u);

    const auto covered = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = std::clamp(x + dx, 0, int(extent.width) - 1);
                const int py = std::clamp(y + dy, 0, int(extent.height) - 1);
                if (colorAt(uint32_t(px), uint32_t(py)) != background) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto drawn = commands(*system);
    const std::vector<blob::Vertex> vertices = drawnVertices(*system);
    ASSERT_FALSE(vertices.empty());
    std::set<std::size_t> missedDomains;
    std::size_t vertex = 0;
    for (std::size_t domain = 0; domain < drawn.size(); ++domain) {
        for (uint32_t v = 0; v < drawn[domain].vertexCount; ++v, ++vertex) {
            const glm::vec4 clip = camera.projection * camera.view * glm::vec4(vertices[vertex].position, 1.0f);
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            // The passes draw with a flipped viewport: row 0 at the top.
            const int x = int(std::floor((0.5f + 0.5f * ndc.x) * float(extent.width)));
            const int y = int(std::floor((0.5f - 0.5f * ndc.y) * float(extent.height)));
            ASSERT_TRUE(x >= 0 && y >= 0 && x < int(extent.width) && y < int(extent.height)) << "the blob is in view";
            if (!covered(x, y)) {
                missedDomains.insert(domain);
            }
        }
    }
    EXPECT_TRUE(missedDomains.empty()) << missedDomains.size() << " of " << drawn.size()
                                       << " domains are not drawn, from domain " << *missedDomains.begin();
}

TEST_F(BlobRendererGpuTest, DrawFollowsTheMultisampling) {
    const test::HdrTargets multisampled(gpu, extent, vk::SampleCountFlagBits::e4);
    const BlobRenderer::Pipelines pipelines = renderer.buildPipelines(gpu.device(), loader, multisampled.framebuffer);
    EXPECT_EQ(pipelines.draw.config.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_EQ(pipelines.draw.config.cullMode, vk::CullModeFlags(vk::CullModeFlagBits::eNone));
}

// The radii's sliders at their ends, with the six metaballs at one point: their tails add up there,
// which puts the surface closest to the max radius, where the field is flattest. Drawn large enough for
// single voxels to show.
class BlobPictureGpuTest : public BlobDrawGpuTest {
protected:
    BlobPictureGpuTest() : BlobDrawGpuTest({480, 270}) {}
};

TEST_F(BlobPictureGpuTest, TheSurfaceIsSmoothAtTheEndsOfTheRadiusSliders) {
    const glm::vec3 centre(0.013f, 0.021f, -0.007f);
    const struct {
        float baseRadius;
        float maxRadius;
        bool drawn;
    } cases[] = {
        {0.0f, 2.0f, true},  {2.0f, 2.0f, true},  {0.1f, 0.7f, true}, // the defaults
        {0.0f, 0.0f, false}, {0.1f, 0.0f, false}, {2.0f, 0.0f, false},
    };
    BlobBaseRadiusHold hold(voxelSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Base Radius " << c.baseRadius << ", Max Radius " << c.maxRadius);
        Settings settings;
        settings.blobBaseRadius = c.baseRadius;
        settings.blobMaxRadius = c.maxRadius;
        const auto system = makeSystem(std::vector<glm::vec3>(6));
        placeMetaballs(system->metaballs, std::vector<BlobSimulation::Particle>(6), centre, settings, hold);
        Camera camera(glm::radians(60.0f), 0.1f, centre + glm::vec3(0.0f, 0.0f, std::max(3.0f * c.maxRadius, 1.0f)),
                      glm::vec3(0.0f));
        camera.width = static_cast<float>(extent.width);
        camera.height = static_cast<float>(extent.height);
        camera.updateProjection();
        draw(*system, 0.0f, camera);
        const std::vector<blob::Vertex> vertices = drawnVertices(*system);
        ASSERT_EQ(!vertices.empty(), c.drawn);
        if (!c.drawn) {
            continue;
        }

        // The field is radial around the centre, and so is every normal the shader gives.
        float nearest = std::numeric_limits<float>::max();
        float farthest = 0.0f;
        float worstNormal = 0.0f;
        for (const blob::Vertex& v : vertices) {
            const glm::vec3 out = v.position - centre;
            nearest = std::min(nearest, glm::length(out));
            farthest = std::max(farthest, glm::length(out));
            const float cosine = std::clamp(glm::dot(v.normal, glm::normalize(out)), -1.0f, 1.0f);
            worstNormal = std::max(worstNormal, glm::degrees(std::acos(cosine)));
        }
        EXPECT_LT(worstNormal, 1.0f) << "degrees off radial";
        EXPECT_LT((farthest - nearest) / voxelSize, 0.5f) << "voxels between the nearest and farthest vertex";

        // Inside the blob, no pixel stands out from its 3 x 3 neighbourhood: no terraces, no stray
        // highlights.
        const auto brightness = [&](int x, int y) {
            const glm::vec4 colour = colorAt(uint32_t(x), uint32_t(y));
            return colour.r + colour.g + colour.b;
        };
        std::size_t inside = 0;
        std::size_t standingOut = 0;
        float worstPixel = 0.0f;
        for (int y = 1; y + 1 < int(extent.height); ++y) {
            for (int x = 1; x + 1 < int(extent.width); ++x) {
                std::array<float, 9> neighbourhood;
                bool covered = true;
                for (int k = 0; k < 9; ++k) {
                    covered = covered && depthAt(uint32_t(x + k % 3 - 1), uint32_t(y + k / 3 - 1)) > 0.0f;
                    neighbourhood[k] = brightness(x + k % 3 - 1, y + k / 3 - 1);
                }
                if (!covered) {
                    continue;
                }
                inside += 1;
                std::nth_element(neighbourhood.begin(), neighbourhood.begin() + 4, neighbourhood.end());
                const float median = neighbourhood[4];
                const float off = std::abs(brightness(x, y) - median) / median;
                worstPixel = std::max(worstPixel, off);
                standingOut += off > 0.5f;
            }
        }
        EXPECT_GT(inside, 1000u);
        EXPECT_EQ(standingOut, 0u) << "pixels off their neighbourhood's median by more than half of it, the worst by "
                                   << worstPixel;
    }
}

} // namespace
