/*
 * Tests ShaderLoader and shaderStageFromPath without a GPU. It covers how the extension picks the
 * stage, which fatal errors come before any device call, and what load passes to
 * vkCreateShaderModule and vkSetDebugUtilsObjectNameEXT. Dispatcher stubs record those calls and
 * return numbered fake handles.
 */
#include "DebugMode.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Stage = vk::ShaderStageFlagBits;

// Runs the action and returns the first line of the fatal text with the 7-character "FATAL: "
// prefix removed, which drops the stack trace. If nothing is thrown, a test failure is recorded
// and an empty string is returned.
std::string fatalMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("FATAL: ")) << text;
        return text.substr(7, text.find('\n') - 7);
    }
    ADD_FAILURE() << "no fatal error";
    return "";
}

} // namespace

TEST(ShaderLoaderTest, StageComesFromTheExactExtension) {
    struct StageCase {
        fs::path path;
        Stage stage;
    };
    const StageCase stages[] = {
        {"a.vert", Stage::eVertex},
        {"a.tesc", Stage::eTessellationControl},
        {"a.tese", Stage::eTessellationEvaluation},
        {"a.geom", Stage::eGeometry},
        {"a.frag", Stage::eFragment},
        {"resources/shaders.d/fog.filter.comp", Stage::eCompute},
    };
    for (const auto& c : stages) {
        EXPECT_EQ(shaderStageFromPath(c.path), c.stage) << c.path;
    }
    // Only the last extension counts and case matters. "a.vert.bak" ends in .bak, a directory's
    // extension is ignored, and a bare ".vert" or a trailing dot gives no stage extension.
    for (const fs::path path : {"a.VERT", "a.vertex", "a.vert.bak", "a", "dir.vert/a", "shaders/.vert", "a."}) {
        EXPECT_EQ(fatalMessage([&] { shaderStageFromPath(path); }), "Unknown shader type: " + path.string());
    }
}

// Both failures come before any device call: the loader is given no device at all.
TEST(ShaderLoaderTest, FailsOnTheFullPathBeforeTouchingTheDevice) {
    test::TemporaryDirectory dir;
    ShaderLoader loader;
    loader.baseDirectory = dir.path();
    // Messages carry the path joined to baseDirectory, and a missing file's path in weakly
    // canonical form with ".." removed. The null device shows these errors come before any device
    // use.
    EXPECT_EQ(fatalMessage([&] { loader.load({}, "shaders/a.txt"); }),
              "Unknown shader type: " + (dir.path() / "shaders/a.txt").string());
    EXPECT_EQ(fatalMessage([&] { loader.load({}, "shaders/../missing.vert"); }),
              "Error opening file: " + fs::weakly_canonical(dir.path() / "missing.vert").string());
    dir.write("broken.frag", "#version 460\nvoid main() { int x = ; }\n");
    EXPECT_TRUE(fatalMessage([&] { loader.load({}, "broken.frag"); }).starts_with("Shader compilation failed:"));
}

// The loader against a fake device: what it hands to vkCreateShaderModule and what it returns.
TEST(ShaderLoaderTest, LoadCreatesOneModulePerCallNamedAfterTheFile) {
    test::TemporaryDirectory dir;
    dir.write("shaders/nested/fill.comp", R"(#version 460
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint value; };
void main() {
#ifdef FILL
    value = 7u;
#endif
}
)");
    struct Created {
        VkDevice device;
        std::vector<uint32_t> code;
    };
    std::vector<Created> created;
    std::vector<VkShaderModule> destroyed;
    using Dispatcher = vk::DispatchLoaderDynamic;
    test::DispatcherStubs stubs;
    // Returns fake handles numbered from 1 in creation order, so the first module is handle 1 and
    // the second is handle 2.
    stubs.set<&Dispatcher::vkCreateShaderModule>([&](VkDevice device, const VkShaderModuleCreateInfo* info,
                                                     const VkAllocationCallbacks*, VkShaderModule* module) {
        EXPECT_EQ(info->flags, 0u);
        // codeSize is counted in bytes, so it must be a whole number of 32-bit words.
        EXPECT_EQ(info->codeSize % 4, 0u);
        created.push_back({device, std::vector<uint32_t>(info->pCode, info->pCode + info->codeSize / 4)});
        *module = test::fakeHandle<vk::ShaderModule>(created.size());
        return VK_SUCCESS;
    });
    stubs.set<&Dispatcher::vkDestroyShaderModule>(
        [&](VkDevice, VkShaderModule module, const VkAllocationCallbacks*) { destroyed.push_back(module); });
    std::vector<std::string> names;
    stubs.set<&Dispatcher::vkSetDebugUtilsObjectNameEXT>([&](VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
        names.push_back(fmt::format("{} {} {}", vk::to_string(static_cast<vk::ObjectType>(info->objectType)),
                                    info->objectHandle, info->pObjectName));
        return VK_SUCCESS;
    });
    const auto device = test::fakeHandle<vk::Device>(0xde);
    // Resets the global debugMode when the test exits, even after a failed ASSERT, so later tests
    // start with it off.
    struct RestoreDebugMode {
        ~RestoreDebugMode() { debugMode = false; }
    } restoreDebugMode;

    ShaderLoader loader;
    loader.baseDirectory = dir.path() / "shaders";
    {
        const ShaderModule plain = loader.load(device, "nested/fill.comp");
        EXPECT_TRUE(names.empty()); // named in debug mode only
        debugMode = true;
        // Only this load runs in debug mode, so exactly one name is set, for handle 2.
        const ShaderModule filled = loader.load(device, "nested/fill.comp", {"FILL"});
        EXPECT_EQ(names, std::vector<std::string>{"ShaderModule 2 fill.comp"});
        EXPECT_EQ(plain.name, "fill.comp");
        EXPECT_EQ(plain.stage, vk::ShaderStageFlagBits::eCompute);
        EXPECT_EQ(test::handleValue(*plain.module), 1u);
        EXPECT_EQ(test::handleValue(*filled.module), 2u);
        ASSERT_EQ(created.size(), 2u);
        EXPECT_EQ(created[0].device, static_cast<VkDevice>(device));
        // Compiled with the loader's options and the given macros, each call afresh.
        const ShaderCompiler compiler;
        const auto path = dir.path() / "shaders/nested/fill.comp";
        // The code must equal a fresh compile using the loader's default options, with FILL
        // defined only for the second call.
        EXPECT_EQ(created[0].code, compiler.compile(path, vk::ShaderStageFlagBits::eCompute, {}));
        EXPECT_EQ(created[1].code, compiler.compile(path, vk::ShaderStageFlagBits::eCompute, {.macros = {"FILL"}}));
        EXPECT_NE(created[0].code, created[1].code);
        EXPECT_TRUE(destroyed.empty());
    }
    // Both ShaderModule objects have gone out of scope, giving two destroy calls.
    EXPECT_EQ(destroyed.size(), 2u);

    loader.optimize = true;
    loader.generateDebugInfo = true;
    // Changed options apply from the next load.
    loader.load(device, "nested/fill.comp");
    EXPECT_EQ(created.back().code,
              ShaderCompiler().compile(dir.path() / "shaders/nested/fill.comp", vk::ShaderStageFlagBits::eCompute,
                                       {.optimize = true, .generateDebugInfo = true, .macros = {}}));
}
