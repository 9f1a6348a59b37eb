/*
 * Maps shader files to pipeline stages and turns them into Vulkan shader modules. load joins the
 * path to baseDirectory, takes the stage from the extension, compiles with the loader's current
 * flags and the given macros, and wraps the SPIR-V in a module named after the file.
 */
#include "backend/ShaderLoader.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"

#include <array>
#include <utility>

vk::ShaderStageFlagBits shaderStageFromPath(const std::filesystem::path& path) {
    struct ExtensionStage {
        std::string_view extension;
        vk::ShaderStageFlagBits stage;
    };
    static constexpr std::array<ExtensionStage, 6> stages{{
        {".vert", vk::ShaderStageFlagBits::eVertex},
        {".tesc", vk::ShaderStageFlagBits::eTessellationControl},
        {".tese", vk::ShaderStageFlagBits::eTessellationEvaluation},
        {".geom", vk::ShaderStageFlagBits::eGeometry},
        {".frag", vk::ShaderStageFlagBits::eFragment},
        {".comp", vk::ShaderStageFlagBits::eCompute},
    }};
    // extension() keeps the dot and only the last suffix, so "sky.frag" gives ".frag" but
    // "sky.frag.glsl" gives ".glsl", which matches no entry.
    const std::string extension = path.extension().string();
    for (const auto& entry : stages) {
        if (extension == entry.extension) {
            return entry.stage;
        }
    }
    logging::fatal("Unknown shader type: " + path.string(), logging::StackTrace());
}

ShaderLoader::ShaderLoader() : compiler(std::make_unique<ShaderCompiler>()) {}

ShaderModule ShaderLoader::load(vk::Device device, const std::filesystem::path& path,
                                const std::vector<std::string>& macros) const {
    const std::filesystem::path fullPath = baseDirectory / path;
    const vk::ShaderStageFlagBits stage = shaderStageFromPath(fullPath);
    // The flags are read at every call, so changing them on the loader affects the next load.
    const ShaderCompileOptions options{optimize, generateDebugInfo, printPreprocessed, macros};
    const std::vector<uint32_t> code = compiler->compile(fullPath, stage, options);

    // The unique handle destroys the module when the returned ShaderModule is dropped.
    auto module = device.createShaderModuleUnique(vk::ShaderModuleCreateInfo({}, code));
    std::string name = fullPath.filename().string();
    setDebugName(device, *module, name);
    return ShaderModule{std::move(name), stage, std::move(module)};
}
