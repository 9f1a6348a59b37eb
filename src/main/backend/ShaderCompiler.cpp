#include "backend/ShaderCompiler.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>
#include <shaderc/shaderc.hpp>

#include <exception>
#include <fstream>
#include <system_error>
#include <utility>

namespace {

// What GetInclude hands to shaderc: the result record followed by the two strings it points into.
struct IncludeResult : shaderc_include_result {
    IncludeResult(std::string name, std::string text)
        : shaderc_include_result{}, ownedName(std::move(name)), ownedContent(std::move(text)) {
        source_name = ownedName.data();
        source_name_length = ownedName.size();
        content = ownedContent.data();
        content_length = ownedContent.size();
        user_data = nullptr;
    }
    IncludeResult(const IncludeResult&) = delete;
    IncludeResult& operator=(const IncludeResult&) = delete;

    std::string ownedName;    // the resolved path
    std::string ownedContent; // the file's text, or the error message of a failed include
};

// The first line of an error's text, without the trace, for shaderc's own message.
std::string headline(const std::exception& error) {
    std::string_view text = error.what();
    return std::string(text.substr(0, text.find('\n')));
}

// shaderc swallows exceptions thrown from an includer and reports an empty message instead, so the
// includer keeps the first error and `compile` rethrows it once preprocessing has returned.
class ShaderIncluder : public shaderc::CompileOptions::IncluderInterface {
public:
    shaderc_include_result* GetInclude(const char* requestedSource, shaderc_include_type type,
                                       const char* requestingSource, size_t /*includeDepth*/) override {
        try {
            std::filesystem::path resolved;
            if (type == shaderc_include_type_relative) {
                // shaderc names an included file by the path we resolved for it, so nested quoted
                // includes resolve against the directory of the file that contains them.
                resolved = std::filesystem::path(requestingSource).parent_path() / requestedSource;
                if (!std::filesystem::exists(resolved)) {
                    logging::fatal(fmt::format("Shader file {} loaded from {} does not exist", requestedSource,
                                               requestingSource),
                                   logging::StackTrace());
                }
            } else {
                resolved = requestedSource;
            }
            std::string text = readFile(resolved);
            return new IncludeResult(resolved.string(), std::move(text));
        } catch (const std::exception& error) {
            if (!firstError) {
                firstError = std::current_exception();
            }
            // An empty source name marks a failed include; the content is shaderc's message.
            return new IncludeResult("", headline(error));
        }
    }

    void ReleaseInclude(shaderc_include_result* data) override {
        delete static_cast<IncludeResult*>(data);
    }

    ~ShaderIncluder() override = default;

    void rethrowFirstError() const {
        if (firstError) {
            std::rethrow_exception(firstError);
        }
    }

private:
    std::exception_ptr firstError;
};

shaderc_shader_kind shaderKind(vk::ShaderStageFlagBits stage, const std::filesystem::path& path) {
    switch (stage) {
    case vk::ShaderStageFlagBits::eVertex:
        return shaderc_glsl_vertex_shader;
    case vk::ShaderStageFlagBits::eTessellationControl:
        return shaderc_glsl_tess_control_shader;
    case vk::ShaderStageFlagBits::eTessellationEvaluation:
        return shaderc_glsl_tess_evaluation_shader;
    case vk::ShaderStageFlagBits::eGeometry:
        return shaderc_glsl_geometry_shader;
    case vk::ShaderStageFlagBits::eFragment:
        return shaderc_glsl_fragment_shader;
    case vk::ShaderStageFlagBits::eCompute:
        return shaderc_glsl_compute_shader;
    default:
        logging::fatal("Unknown shader type: " + path.string(), logging::StackTrace());
    }
}

} // namespace

ShaderCompiler::ShaderCompiler() : compiler(std::make_unique<shaderc::Compiler>()) {}

ShaderCompiler::~ShaderCompiler() = default;

std::vector<uint32_t> ShaderCompiler::compile(const std::filesystem::path& path, vk::ShaderStageFlagBits stage,
                                              ShaderCompileOptions options) const {
    shaderc::CompileOptions compileOptions;
    compileOptions.SetTargetSpirv(shaderc_spirv_version_1_3);
    compileOptions.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
    if (options.generateDebugInfo) {
        compileOptions.SetGenerateDebugInfo();
    }
    auto includer = std::make_unique<ShaderIncluder>();
    const ShaderIncluder& includerView = *includer; // the options own it until the end of this call
    compileOptions.SetIncluder(std::move(includer));
    for (const auto& macro : options.macros) {
        compileOptions.AddMacroDefinition(macro);
    }

    const std::string source = readFile(path);
    const shaderc_shader_kind kind = shaderKind(stage, path);
    const std::string inputFileName = path.string();

    const auto preprocessed = compiler->PreprocessGlsl(source, kind, inputFileName.c_str(), compileOptions);
    includerView.rethrowFirstError();
    if (preprocessed.GetCompilationStatus() != shaderc_compilation_status_success) {
        logging::fatal(preprocessed.GetErrorMessage(), logging::StackTrace());
    }
    const std::string preprocessedText(preprocessed.cbegin(), preprocessed.cend());
    if (options.printPreprocessed) {
        logging::info("Preprocessed source of " + inputFileName + ": \n" + preprocessedText);
    }

    if (options.optimize) {
        compileOptions.SetOptimizationLevel(shaderc_optimization_level_performance);
    }
    const auto compiled =
        compiler->CompileGlslToSpv(preprocessedText, kind, inputFileName.c_str(), "main", compileOptions);
    if (compiled.GetCompilationStatus() != shaderc_compilation_status_success) {
        logging::fatal("Shader compilation failed:\n" + compiled.GetErrorMessage(), logging::StackTrace());
    }
    return {compiled.cbegin(), compiled.cend()};
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    // A directory opens as a stream here but has no contents to read.
    std::error_code directoryError;
    if (!stream.is_open() || std::filesystem::is_directory(path, directoryError)) {
        std::error_code canonicalError;
        auto canonical = std::filesystem::weakly_canonical(path, canonicalError);
        if (canonicalError) {
            canonical = path;
        }
        logging::fatal("Error opening file: " + canonical.string(), logging::StackTrace());
    }
    stream.seekg(0, std::ios::end);
    const auto size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    std::string contents(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    stream.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (size < 0 || !stream) {
        logging::fatal("Error reading file: " + path.string(), logging::StackTrace());
    }
    return contents;
}
