#include "backend/ShaderLoader.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Stage = vk::ShaderStageFlagBits;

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
    for (const fs::path path : {"a.VERT", "a.vertex", "a.vert.bak", "a", "dir.vert/a", "shaders/.vert", "a."}) {
        EXPECT_EQ(fatalMessage([&] { shaderStageFromPath(path); }), "Unknown shader type: " + path.string());
    }
}

// Both failures come before any device call: the loader is given no device at all.
TEST(ShaderLoaderTest, FailsOnTheFullPathBeforeTouchingTheDevice) {
    test::TempDir dir;
    ShaderLoader loader;
    loader.baseDirectory = dir.path();
    EXPECT_EQ(fatalMessage([&] { loader.load({}, "shaders/a.txt"); }),
              "Unknown shader type: " + (dir.path() / "shaders/a.txt").string());
    EXPECT_EQ(fatalMessage([&] { loader.load({}, "shaders/../missing.vert"); }),
              "Error opening file: " + fs::weakly_canonical(dir.path() / "missing.vert").string());
    dir.write("broken.frag", "#version 460\nvoid main() { int x = ; }\n");
    EXPECT_TRUE(fatalMessage([&] { loader.load({}, "broken.frag"); }).starts_with("Shader compilation failed:"));
}
