#pragma once

#include "backend/ShaderCompiler.hpp"

#include <vulkan/vulkan.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A compiled shader module and the stage it was compiled for; owns the module.
struct ShaderModule {
    std::string name; // the source's file name without directories, also the module's debug name
    vk::ShaderStageFlagBits stage;
    vk::UniqueShaderModule module;
};

// What pipeline creation takes: a non-owning copy of a ShaderModule, which must outlive the call.
struct ShaderStage {
    std::string name;
    vk::ShaderStageFlagBits stage;
    vk::ShaderModule module;
};

// The stage named by a shader file's extension: vert, tesc, tese, geom, frag or comp, exactly.
// Anything else, no extension included, is the fatal error "Unknown shader type: <path>".
vk::ShaderStageFlagBits shaderStageFromPath(const std::filesystem::path& path);

// Turns a GLSL file into a shader module, compiling it every time: an edited file takes effect at the
// next pipeline rebuild.
class ShaderLoader {
public:
    ShaderLoader();

    ShaderModule load(vk::Device device, const std::filesystem::path& path,
                      const std::vector<std::string>& macros = {}) const;

    bool optimize = false;
    bool generateDebugInfo = false;
    bool printPreprocessed = false;
    std::filesystem::path baseDirectory; // joined in front of every path given to load
    std::unique_ptr<ShaderCompiler> compiler;
};
