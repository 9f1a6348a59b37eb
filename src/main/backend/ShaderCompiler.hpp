#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace shaderc {
class Compiler;
}

struct ShaderCompileOptions {
    bool optimize = false;          // optimise for performance
    bool generateDebugInfo = false; // emit OpSource, OpString, OpLine and names
    bool printPreprocessed = false; // log each preprocessed source
    std::vector<std::string> macros; // defined by name only, without values
};

// Run-time GLSL to SPIR-V compilation for one pipeline stage (Vulkan 1.3, SPIR-V 1.3).
// Quoted includes resolve against the including file's directory, angle-bracket includes against the
// working directory. Every failure is a fatal error; the compiler stays usable after one.
class ShaderCompiler {
public:
    ShaderCompiler();
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    std::vector<uint32_t> compile(const std::filesystem::path& path, vk::ShaderStageFlagBits stage,
                                  ShaderCompileOptions options) const;

private:
    std::unique_ptr<shaderc::Compiler> compiler;
};

// The whole contents of a file; a file that cannot be opened is the fatal error
// "Error opening file: <canonical path>".
std::string readFile(const std::filesystem::path& path);
