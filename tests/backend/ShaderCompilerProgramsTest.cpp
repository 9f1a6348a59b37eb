// The GLSL sources under resources/shaders/: every program compiles the way the render system compiles
// it, every shared include stands on its own, and the shared records have the byte layouts of their
// C++ counterparts.
#include "backend/ShaderCompiler.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/Spirv.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace spirv = test::spirv;
using Stage = vk::ShaderStageFlagBits;

// shaderDir is relative: the tests switch the working directory to sourceDir, so the paths that
// filesBelow returns stay relative, and both lexically_relative and the parent_path comparison
// depend on that.
const fs::path sourceDir = VELMORA_SOURCE_DIR;
const fs::path shaderDir = "resources/shaders";

std::vector<fs::path> filesBelow(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path());
        }
    }
    // Sorting gives a fixed order for test output, since the order of directory iteration is
    // unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

spv::ExecutionModel executionModelOf(Stage stage) {
    switch (stage) {
    case Stage::eVertex:
        return spv::ExecutionModelVertex;
    case Stage::eFragment:
        return spv::ExecutionModelFragment;
    case Stage::eCompute:
        return spv::ExecutionModelGLCompute;
    default:
        // Only the three program stages that FilesFollowTheLayout allows have an execution model
        // here; any other stage throws.
        throw std::invalid_argument("no program stage: " + vk::to_string(stage));
    }
}

} // namespace

TEST(ShaderProgramsTest, FilesFollowTheLayout) {
    test::ScopedWorkingDirectory cwd(sourceDir);
    for (const auto& file : filesBelow(shaderDir)) {
        const auto relative = file.lexically_relative(shaderDir);
        const auto extension = file.extension();
        // Anything else, including files in deeper subdirectories or other extensions in include/,
        // fails the check.
        const bool program = relative.parent_path().empty() &&
                             (extension == ".vert" || extension == ".frag" || extension == ".comp");
        const bool include =
            relative.parent_path() == "include" && (extension == ".glsl" || relative.filename() == "README.md");
        EXPECT_TRUE(program || include) << file << ": programs are *.vert, *.frag or *.comp in " << shaderDir
                                        << ", shared code is include/*.glsl";
    }
}

// Each program as the render system builds it: optimised, with and without debug information (debug mode).
TEST(ShaderProgramsTest, EveryProgramCompiles) {
    test::ScopedWorkingDirectory cwd(sourceDir);
    const ShaderCompiler compiler;
    for (const auto& file : filesBelow(shaderDir)) {
        // Skips the include directory's files; filesBelow already leaves out directories.
        if (file.parent_path() != shaderDir) {
            continue;
        }
        SCOPED_TRACE(file);
        const Stage stage = shaderStageFromPath(file);
        for (const bool debugInfo : {false, true}) {
            try {
                const auto words =
                    compiler.compile(file, stage, {.optimize = true, .generateDebugInfo = debugInfo, .macros = {}});
                // The module must contain exactly one entry point, of the stage given by the
                // file's extension.
                EXPECT_EQ(spirv::executionModels(words), std::vector{executionModelOf(stage)});
            } catch (const std::runtime_error& error) {
                ADD_FAILURE() << error.what();
                // After a failure the debug variant is skipped, so a broken program is reported
                // once.
                break;
            }
        }
    }
}

// An include compiles on its own in at least one stage, and twice over: its guard holds.
TEST(ShaderProgramsTest, EveryIncludeCompilesTwiceInOneShader) {
    // Stages are tried in the map's key order, and the first one that compiles ends the search for
    // that include.
    const std::map<Stage, std::string> mains = {
        {Stage::eCompute, "layout(local_size_x = 1) in;\nvoid main() {}\n"},
        {Stage::eVertex, "void main() { gl_Position = vec4(0.0); }\n"},
        {Stage::eFragment, "void main() {}\n"},
    };
    test::TemporaryDirectory dir;
    const ShaderCompiler compiler;
    for (const auto& include : filesBelow(sourceDir / shaderDir / "include")) {
        if (include.extension() != ".glsl") {
            continue;
        }
        SCOPED_TRACE(include);
        const std::string includeLine = "#include \"" + include.string() + "\"\n";
        std::string errors;
        bool compiled = false;
        for (const auto& [stage, main] : mains) {
            // Each attempt overwrites the same file. Including the file twice makes a missing or
            // broken guard fail as a redefinition.
            const auto fixture = dir.write("twice.glsl", "#version 460\n" + includeLine + includeLine + main);
            try {
                compiler.compile(fixture, stage, {});
                compiled = true;
                break;
            } catch (const std::runtime_error& error) {
                // Errors from every stage are gathered so that the failure message shows why each
                // one failed.
                errors += vk::to_string(stage) + ": " + error.what() + "\n";
            }
        }
        EXPECT_TRUE(compiled) << errors;
    }
}

TEST(ShaderProgramsTest, SceneRecordsHaveTheirCppLayouts) {
    test::TemporaryDirectory dir;
    const auto include = [](const char* name) {
        return "#include \"" + (sourceDir / shaderDir / "include" / name).string() + "\"\n";
    };
    // The fragment shader touches every scene array and the texture array, so each block and
    // record is used in the compiled module.
    const auto fixture = dir.write("scene.frag", "#version 460\n" + include("scene_graphics.glsl") + R"(
layout(location = 0) out vec4 color;
void main() {
    Section section = sections[0];
    GpuMaterial material = materials[section.materialIndex];
    color = instances[section.instanceIndex][0] + material.baseColorFactor + vec4(lights[0].color, 1.0) +
            boundingBoxes[0].min + texture(sceneTextures[albedoTexture(material)], vec2(0.0));
}
)");
    const auto words = ShaderCompiler().compile(fixture, Stage::eFragment, {});

    struct RecordCase {
        std::string block; // the storage block that holds an array of the record
        uint32_t binding;
        std::string record; // empty for an array of matrices
        std::vector<uint32_t> offsets;
        uint32_t stride;
    };
    // Each case gives the byte offset of every record member and the array stride; for example,
    // Section has two 4-byte members and a stride of 8, and instances are bare mat4s of 64 bytes.
    const RecordCase cases[] = {
        {"SceneSections", 0, "Section", {0, 4}, 8},
        {"SceneInstances", 1, "", {}, 64},
        {"SceneMaterials", 2, "GpuMaterial", {0, 16, 20, 24, 28, 32, 36, 40, 44}, 48},
        {"SceneLights", 4, "UberLight", {0, 12, 16, 28, 32, 40, 44}, 48},
        {"SceneBoundingBoxes", 6, "GpuBoundingBox", {0, 16}, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        const uint32_t block = spirv::idNamed(words, c.block);
        const uint32_t variable = spirv::variableOfType(words, block);
        EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationDescriptorSet), 0u);
        EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationBinding), c.binding);
        // Operand 0 of a struct definition is its result id, so operand 1 is the block's first
        // member, the runtime array.
        const uint32_t array = spirv::definition(words, block).operands.at(1);
        EXPECT_EQ(spirv::definition(words, array).opcode, spv::OpTypeRuntimeArray);
        EXPECT_EQ(spirv::decoration(words, array, spv::DecorationArrayStride), c.stride);
        if (c.record.empty()) {
            continue;
        }
        // A record used in a block and as a local has two types; the block's one carries the offsets.
        const uint32_t record = spirv::definition(words, array).operands.at(1);
        EXPECT_EQ(spirv::nameOf(words, record), c.record);
        const auto members = spirv::definition(words, record).operands.size() - 1;
        // An ASSERT here ends the whole test, so a member-count mismatch skips the remaining
        // cases.
        ASSERT_EQ(members, c.offsets.size());
        for (uint32_t member = 0; member < members; ++member) {
            EXPECT_EQ(spirv::decoration(words, record, spv::DecorationOffset, member), c.offsets[member])
                << "member " << member;
        }
    }
    // Binding 3 is the one scene binding that the record table does not cover.
    const uint32_t textures = spirv::idNamed(words, "sceneTextures");
    EXPECT_EQ(spirv::decoration(words, textures, spv::DecorationDescriptorSet), 0u);
    EXPECT_EQ(spirv::decoration(words, textures, spv::DecorationBinding), 3u);
}
