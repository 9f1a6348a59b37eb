// Shader modules on a real device with the program's features, validation watching: what the
// compiler emits must be SPIR-V that a Vulkan 1.3 driver accepts.
#include "DebugMode.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Stage = vk::ShaderStageFlagBits;

class ShaderLoaderGpuTest : public test::DebugModeGpuTest {};

// Loads each stage with optimisation and debug information both on, and loads each file twice to
// check that every call creates its own module.
TEST_F(ShaderLoaderGpuTest, EachStageLoadsIntoItsOwnNamedModule) {
    test::TemporaryDirectory dir;
    dir.write("shaders/include/colour.glsl", "#ifndef COLOUR_GLSL\n#define COLOUR_GLSL\n"
                                             "const vec4 colour = vec4(1.0, 0.5, 0.25, 1.0);\n#endif\n");
    dir.write("shaders/triangle.vert", "#version 460\n"
                                       "void main() {\n"
                                       "    const int i = gl_VertexIndex;\n"
                                       "    gl_Position = vec4(float(i & 1), float(i >> 1), 0.0, 1.0);\n"
                                       "}\n");
    dir.write("shaders/triangle.frag", "#version 460\n#include \"include/colour.glsl\"\n"
                                       "layout(location = 0) out vec4 color;\n"
                                       "void main() { color = colour; }\n");
    dir.write("shaders/fill.comp", "#version 460\nlayout(local_size_x = 64) in;\n"
                                   "layout(set = 0, binding = 0) buffer Out { uint values[]; };\n"
                                   "void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }\n");
    struct LoadCase {
        fs::path path;
        Stage stage;
    };
    const LoadCase cases[] = {
        {"shaders/triangle.vert", Stage::eVertex},
        {"shaders/triangle.frag", Stage::eFragment},
        {"shaders/fill.comp", Stage::eCompute},
    };
    ShaderLoader loader;
    // Case paths are relative and resolve against this directory. The fragment shader's quoted
    // include resolves relative to shaders/triangle.frag.
    loader.baseDirectory = dir.path();
    loader.optimize = true;
    loader.generateDebugInfo = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ShaderModule first = loader.load(gpu.device(), c.path);
        const ShaderModule second = loader.load(gpu.device(), c.path);
        // The module name is the file name alone, without the directories of the path.
        EXPECT_EQ(first.name, c.path.filename().string());
        EXPECT_EQ(first.stage, c.stage);
        ASSERT_TRUE(first.module);
        ASSERT_TRUE(second.module);
        // Two loads of one file give two distinct handles, so modules are not reused between
        // calls.
        EXPECT_NE(*first.module, *second.module);
    }
}

} // namespace
