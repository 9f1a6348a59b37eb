// The shared shader code under resources/shaders/include/ run on the device: a compute shader
// evaluates its functions for chosen inputs and the results are compared with the conventions they
// implement (projection and flipped viewport, octahedral encoding, light falloff and spot cone).
#include "backend/DescriptorSetLayout.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A GLSL expression and the values it must give, within a tolerance.
struct Check {
    // The number of expected values must match the expression's type, one for a float and three
    // for a vec3, because the shader's store overloads write that many results and run() reads
    // them back in the same flat order.
    std::string expression; // float or vec3
    std::vector<float> expected;
    float tolerance = 1e-5f;
};

// Nine digits after the point in scientific notation round-trip any float, so the GLSL constant is
// the same value the C++ side computed its expectation from.
std::string literal(double value) {
    return fmt::format("{:.9e}", value);
}

std::string vec2Literal(glm::vec2 v) {
    return fmt::format("vec2({}, {})", literal(v.x), literal(v.y));
}

std::string vec3Literal(glm::vec3 v) {
    return fmt::format("vec3({}, {}, {})", literal(v.x), literal(v.y), literal(v.z));
}

// The octahedral encoding of spot directions. The fold of the lower half takes the sign of 0 as +1:
// with a sign of 0 there, every direction of the lower half with x = 0 or y = 0 (a level spot light
// pointing towards -z, say) would fold onto the equator and decode as +-x or +-y.
glm::vec2 encodeOctahedral(glm::vec3 d) {
    const glm::vec3 n = glm::normalize(d);
    // Dividing by the sum of the absolute components moves the direction onto the octahedron |x| +
    // |y| + |z| = 1; the upper half keeps its x and y directly.
    const glm::vec3 e = n / (std::abs(n.x) + std::abs(n.y) + std::abs(n.z));
    const auto sign = [](float v) { return v < 0 ? -1.0f : 1.0f; };
    glm::vec2 ab(e.x, e.y);
    // The equator (z = 0) folds with the lower half. For example, (0, 0, -1) gives e = (0, 0, -1)
    // and folds to ab = (1, 1).
    if (e.z <= 0) {
        ab = {(1 - std::abs(e.y)) * sign(e.x), (1 - std::abs(e.x)) * sign(e.y)};
    }
    // Maps the folded square [-1, 1] onto [0, 1], so the (1, 1) of straight down becomes (1, 1)
    // and the upper pole (0, 0, 1) becomes (0.5, 0.5).
    return ab * 0.5f + 0.5f;
}

// Fields are listed in the order glsl() passes them to the UberLight constructor. The defaults
// coneScale 0 and coneOffset 1 are what the point-light checks use when they expect a spot factor
// of 1.
struct Light {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    glm::vec3 color{0.0f};
    float coneScale = 0.0f;
    glm::vec2 octDirection{0.0f};
    float k = 0.0f;
    float coneOffset = 1.0f;

    std::string glsl() const {
        return fmt::format("UberLight({}, {}, {}, {}, {}, {}, {})", vec3Literal(position), literal(radius),
                           vec3Literal(color), literal(coneScale), vec2Literal(octDirection), literal(k),
                           literal(coneOffset));
    }
};

Light spotLight(glm::vec3 direction, float innerDegrees, float outerDegrees) {
    const float inner = glm::radians(innerDegrees);
    const float outer = glm::radians(outerDegrees);
    Light light{.radius = 10.0f, .color = glm::vec3(1.0f), .k = 0.05f};
    // With coneOffset = -cos(outer) * coneScale, cos * coneScale + coneOffset is 0 at the outer
    // angle and 1 at the inner one. For 20 and 30 degrees the difference 0.9397 - 0.8660 gives a
    // scale of about 13.6. The 0.001 floor keeps equal angles from dividing by zero.
    light.coneScale = 1.0f / std::max(std::cos(inner) - std::cos(outer), 0.001f);
    light.coneOffset = -std::cos(outer) * light.coneScale;
    light.octDirection = encodeOctahedral(direction);
    return light;
}

std::vector<Check> depthChecks() {
    // A camera as the passes see it: reverse-Z infinite projection, drawn with a flipped viewport
    // (y = h, height = -h), so framebuffer row 0 is the top of the image.
    const float w = 64.0f;
    const float h = 36.0f;
    const float near = 0.1f;
    // t is the tangent of half the 70 degree vertical field of view; p00 also divides by the 64:36
    // aspect ratio.
    const float t = std::tan(glm::radians(70.0f) / 2.0f);
    const float p00 = 1.0f / (t * (w / h));
    const float p11 = 1.0f / t;
    // These factors turn a cell index into NDC over the projection scale: 2 * cell / (p00 * w) +
    // (1/w - 1) / p00 equals (2 * (cell + 0.5) / w - 1) / p00, which is ndcX / p00 at the cell's
    // centre.
    const glm::vec4 factors(2.0f / (p00 * w), 2.0f / (p11 * h), (1.0f / w - 1.0f) / p00, (1.0f / h - 1.0f) / p11);

    struct CellCase {
        glm::vec2 cell;
        float distance;
    };
    // The first and last cells are the two corners of the 64 x 36 target, and the distances run
    // from just past the near plane out to 1000.
    const CellCase cells[] = {{{0, 0}, 0.5f}, {{63, 35}, 3.0f}, {{10, 30}, 25.0f}, {{40, 5}, 1000.0f}};
    std::vector<Check> checks;
    for (const auto& c : cells) {
        // The view-space point that the projection and the viewport put at the cell's centre.
        const float ndcX = 2.0f * (c.cell.x + 0.5f) / w - 1.0f;
        const float ndcY = 1.0f - 2.0f * (c.cell.y + 0.5f) / h;
        const glm::vec3 view(ndcX * c.distance / p00, ndcY * c.distance / p11, -c.distance);
        // Under the infinite reverse-Z projection, depth falls as near / distance: 0.5 gives 0.2,
        // and 1000 gives 1e-4.
        const float depth = near / c.distance; // clip z = near, clip w = -z
        checks.push_back({fmt::format("viewPositionFromCell({}, vec4({}, {}, {}, {}), viewDistance({}, {}))",
                                      vec2Literal(c.cell), literal(factors.x), literal(factors.y), literal(factors.z),
                                      literal(factors.w), literal(depth), literal(near)),
                          {view.x, view.y, view.z},
                          2e-6f * c.distance});
    }
    // Depth 0 is the limit at infinite distance, so 0 and 1e-7 count as no surface while 1e-6
    // does.
    checks.push_back({"float(isSurface(0.0))", {0.0f}});
    checks.push_back({"float(isSurface(1e-7))", {0.0f}});
    checks.push_back({"float(isSurface(1e-6))", {1.0f}});
    return checks;
}

std::vector<Check> lightChecks() {
    std::vector<Check> checks;
    // The directions cover both poles, the axes, and lower-half directions with a zero x or y
    // component, such as (1, 0, -1) and (0, -1, -1), which are the ones the sign-of-zero rule in
    // encodeOctahedral decides.
    for (const glm::vec3 d : {glm::vec3(0, 0, 1), glm::vec3(0, 0, -1), glm::vec3(1, 0, 0), glm::vec3(0, -1, 0),
                              glm::vec3(0.3f, -0.5f, -0.8f), glm::vec3(-0.2f, 0.9f, 0.1f), glm::vec3(-1, -1, -1),
                              glm::vec3(1, 0, -1), glm::vec3(0, -1, -1)}) {
        const glm::vec3 n = glm::normalize(d);
        checks.push_back({"decodeOctahedral(" + vec2Literal(encodeOctahedral(d)) + ")", {n.x, n.y, n.z}});
    }

    const Light point{.position = {1, 2, 3}, .radius = 10.0f, .color = {2, 4, 8}, .k = 0.05f};
    const float window5 = 0.9375f * 0.9375f; // (1 - 0.5^4)^2
    const struct {
        float distance;
        float attenuation;
    } falloff[] = {{0.0f, 1.0f / 0.05f}, {5.0f, window5 / 25.05f}, {10.0f, 0.0f}, {12.0f, 0.0f}};
    for (const auto& f : falloff) {
        checks.push_back({fmt::format("lightAttenuation({}, {})", point.glsl(), literal(f.distance)), {f.attenuation}});
    }

    const Light spot = spotLight({0, -1, 0}, 20.0f, 30.0f);
    const auto cosine = [](float degrees) { return std::cos(glm::radians(degrees)); };
    // The value expected at 25 degrees is the square of the linear ramp between cos 30 (factor 0)
    // and cos 20 (factor 1).
    const float partial = (cosine(25) - cosine(30)) / (cosine(20) - cosine(30));
    const struct {
        float degreesOffAxis;
        float factor;
    } cone[] = {{0.0f, 1.0f}, {25.0f, partial * partial}, {40.0f, 0.0f}};
    for (const auto& c : cone) {
        const float a = glm::radians(c.degreesOffAxis);
        // Rotates the vector to the light away from +y in the xy-plane; at 0 degrees it is exactly
        // opposite the spot's -y direction, which puts it on the cone's axis.
        const glm::vec3 toLight(-std::sin(a), std::cos(a), 0.0f);
        checks.push_back({fmt::format("spotFactor({}, {})", spot.glsl(), vec3Literal(toLight)), {c.factor}});
    }
    // A point light's default cone values must give a factor of 1 in any direction.
    checks.push_back({fmt::format("spotFactor({}, {})", point.glsl(), vec3Literal(glm::normalize(glm::vec3(1, -2, 3)))),
                      {1.0f}});

    // An all-zero light (radius 0, colour 0) must give zero radiance even at its own position.
    const Light spare;
    checks.push_back({fmt::format("lightRadiance({}, vec3(0.0))", spare.glsl()), {0, 0, 0}});
    // At distance 0 the attenuation is 1 / k = 20, so the colour (2, 4, 8) becomes (40, 80, 160);
    // the looser tolerance matches the larger magnitudes.
    checks.push_back({fmt::format("lightRadiance({}, {})", point.glsl(), vec3Literal(point.position)),
                      {40.0f, 80.0f, 160.0f},
                      1e-3f});
    const glm::vec3 atFive = point.color * (window5 / 25.05f);
    const auto radianceAt = [&](glm::vec3 offset) {
        return fmt::format("lightRadiance({}, {})", point.glsl(), vec3Literal(point.position + offset));
    };
    checks.push_back({radianceAt({0, 0, 5}), {atFive.x, atFive.y, atFive.z}});
    // At exactly the radius the window reaches 0, so no light arrives.
    checks.push_back({radianceAt({10, 0, 0}), {0, 0, 0}});
    return checks;
}

struct ResultsLayout : DescriptorSetLayout {
    explicit ResultsLayout(vk::Device device) {
        // Binding 5 is free in the scene's set 0, whose declarations the includes bring along.
        create<vk::DescriptorType::eStorageBuffer>(device, {}, {5, 1, vk::ShaderStageFlagBits::eCompute});
    }
};

class ShaderCompilerIncludesGpuTest : public test::GpuTest {
protected:
    // Runs the checks in one compute invocation and compares what it wrote.
    void run(const std::vector<std::string>& includes, const std::vector<Check>& checks) {
        // Includes are written as absolute paths into the source tree, so they resolve even though
        // the generated shader lives in a temporary directory.
        const fs::path includeDir = fs::path(VELMORA_SOURCE_DIR) / "resources/shaders/include";
        std::string source = "#version 460\n";
        for (const auto& include : includes) {
            source += "#include \"" + (includeDir / include).string() + "\"\n";
        }
        // Each check appends its components to results in list order, and count totals the
        // expected components, so the buffer size, the readback and the comparison loop all agree
        // on where each value sits.
        source += "layout(local_size_x = 1) in;\n"
                  "layout(set = 0, binding = 5, std430) writeonly buffer Results { float results[]; };\n"
                  "void store(inout uint i, float v) { results[i++] = v; }\n"
                  "void store(inout uint i, vec3 v) { store(i, v.x); store(i, v.y); store(i, v.z); }\n"
                  "void main() {\n    uint i = 0u;\n";
        size_t count = 0;
        for (const auto& check : checks) {
            source += "    store(i, " + check.expression + ");\n";
            count += check.expected.size();
        }
        source += "}\n";
        test::TemporaryDirectory dir;
        dir.write("checks.comp", source);

        const vk::Device device = gpu.device();
        ShaderLoader loader;
        loader.baseDirectory = dir.path();
        // The shader is read back from the temporary directory through baseDirectory, which has to
        // stay alive until load() has run.
        loader.optimize = true;
        const ShaderModule shader = loader.load(device, "checks.comp");
        const ResultsLayout layout(device);
        const auto pipelineLayout = device.createPipelineLayoutUnique({{}, *layout.layout});
        const auto pipeline =
            device
                .createComputePipelineUnique(
                    {}, vk::ComputePipelineCreateInfo(
                            {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader.module, "main"}, *pipelineLayout))
                .value;
        const vk::DescriptorPoolSize poolSize(vk::DescriptorType::eStorageBuffer, 1);
        // The pool holds exactly one set with one storage buffer, which is all the results layout
        // needs.
        const auto pool = device.createDescriptorPoolUnique({{}, 1, poolSize});
        const vk::DescriptorSet set = device.allocateDescriptorSets({*pool, *layout.layout}).front();
        const vk::DeviceSize size = count * sizeof(float);
        const auto results = gpu.allocator().createBufferUnique(
            vk::BufferCreateInfo({}, size,
                                 vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc),
            {{}, vma::MemoryUsage::eAuto});
        const vk::DescriptorBufferInfo bufferInfo(*results.buffer, 0, size);
        device.updateDescriptorSets(
            vk::WriteDescriptorSet(set, 5, 0, vk::DescriptorType::eStorageBuffer, {}, bufferInfo), {});
        gpu.runCommands([&](vk::CommandBuffer commandBuffer) {
            commandBuffer.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
            commandBuffer.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipelineLayout, 0, set, {});
            commandBuffer.dispatch(1, 1, 1);
        });

        const auto values = gpu.readbackValues<float>(*results.buffer, count);
        // next walks the flat results in the same order the shader stored them.
        size_t next = 0;
        for (const auto& check : checks) {
            for (size_t component = 0; component < check.expected.size(); ++component, ++next) {
                EXPECT_NEAR(values[next], check.expected[component], check.tolerance)
                    << check.expression << " [" << component << "]";
            }
        }
    }
};

TEST_F(ShaderCompilerIncludesGpuTest, DepthReconstructsTheViewPositionOfACell) {
    run({"depth.glsl"}, depthChecks());
}

TEST_F(ShaderCompilerIncludesGpuTest, LightsFallOffAndConeAsTheSceneRecordsThem) {
    run({"lights.glsl"}, lightChecks());
}

} // namespace
