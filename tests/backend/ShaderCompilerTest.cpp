/*
 * Checks ShaderCompiler::compile on GLSL files written into a temporary directory: the SPIR-V it
 * returns for each stage, how it resolves quoted and angle includes, the fatal errors it raises,
 * how macros and options change the output, and when it logs the preprocessed source. Output is
 * inspected through the test::spirv helpers. Errors are read from the std::runtime_error text,
 * which failureOf splits into message and stack trace. Most tests reuse one compiler for several
 * calls, so compile must not carry state from one call to the next.
 */
#include "backend/ShaderCompiler.hpp"
#include "support/LogCapture.hpp"
#include "support/Spirv.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace spirv = test::spirv;
using Stage = vk::ShaderStageFlagBits;

// A fragment body with no #version line, so each test can put its own #version, #error or #include
// directives before it.
const std::string fragmentMain = R"(
layout(location = 0) out vec4 color;
void main() {
    color = vec4(1.0);
}
)";

// The text of a fatal error: its message and its stack trace.
struct Failure {
    std::string message;
    std::string trace;
};

// Compiles a file that is expected to fail. It splits the exception text into the part after the
// 7-character "FATAL: " prefix, up to the first trace frame marked by "\n 0# ", and the trace from
// that frame on. Only std::runtime_error is caught. A compile that succeeds records a test failure
// and returns an empty Failure.
Failure failureOf(const ShaderCompiler& compiler, const fs::path& path, Stage stage,
                  ShaderCompileOptions options = {}) {
    try {
        compiler.compile(path, stage, std::move(options));
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("FATAL: ")) << text;
        const auto traceStart = text.find("\n 0# ");
        EXPECT_NE(traceStart, std::string::npos) << text;
        // For "FATAL: bad\n 0# f", traceStart is 10, so the message is text.substr(7, 3) == "bad"
        // and the trace starts at index 11 with " 0# f".
        return {text.substr(7, traceStart - 7), text.substr(std::min(traceStart + 1, text.size()))};
    }
    ADD_FAILURE() << path << " compiled";
    return {};
}

} // namespace

TEST(ShaderCompilerTest, CompilesEachStageToSpirv13WithEntryPointMain) {
    struct StageCase {
        Stage stage;
        spv::ExecutionModel model;
        std::string source;
    };
    const StageCase cases[] = {
        {Stage::eVertex, spv::ExecutionModelVertex, "void main() { gl_Position = vec4(float(gl_VertexIndex)); }"},
        {Stage::eTessellationControl, spv::ExecutionModelTessellationControl,
         "layout(vertices = 3) out;\nvoid main() { gl_TessLevelOuter[0] = 1.0; }"},
        {Stage::eTessellationEvaluation, spv::ExecutionModelTessellationEvaluation,
         "layout(triangles) in;\nvoid main() { gl_Position = gl_in[0].gl_Position; }"},
        {Stage::eGeometry, spv::ExecutionModelGeometry,
         "layout(points) in;\nlayout(points, max_vertices = 1) out;\n"
         "void main() { gl_Position = vec4(0.0); EmitVertex(); }"},
        {Stage::eFragment, spv::ExecutionModelFragment, fragmentMain},
        {Stage::eCompute, spv::ExecutionModelGLCompute,
         "layout(local_size_x = 8) in;\nlayout(set = 0, binding = 0) buffer Out { uint v[]; };\n"
         "void main() { v[gl_GlobalInvocationID.x] = 1u; }"},
    };
    test::TemporaryDirectory dir;
    const ShaderCompiler compiler;
    for (const auto& c : cases) {
        SCOPED_TRACE(vk::to_string(c.stage));
        // Every case rewrites the same file and uses the same compiler, so consecutive compiles of
        // different stages must not interfere.
        const auto words = compiler.compile(dir.write("stage.glsl", "#version 460\n" + c.source), c.stage, {});
        // A SPIR-V header is five words, so more than five means at least one instruction follows;
        // word 1 of the header is the version.
        ASSERT_GT(words.size(), 5u);
        EXPECT_EQ(words[1], 0x00010300u); // SPIR-V 1.3
        EXPECT_EQ(spirv::executionModels(words), std::vector{c.model});
    }
}

// Each include form has exactly one correct target: quoted includes resolve relative to the file
// that contains them, even when nested, angle includes with an absolute path resolve as written,
// and other angle includes resolve only through the working directory.
TEST(ShaderCompilerTest, ResolvesQuotedIncludesAgainstTheIncludingFileAndAngleIncludesAsWritten) {
    test::TemporaryDirectory dir;
    const auto standard = dir.write("std/standard.glsl", "float standardValue() { return 3.0; }\n");
    dir.write("cwd/from_cwd.glsl", "float cwdValue() { return 4.0; }\n");
    dir.write("shaders/include/common.glsl", R"(#ifndef COMMON_GLSL
#define COMMON_GLSL
#include "nested.glsl"
float commonValue() { return 1.0; }
#endif
)");
    dir.write("shaders/include/nested.glsl", "float nestedValue() { return 2.0; }\n");
    // Found only if a nested include were resolved against the top-level file.
    dir.write("shaders/nested.glsl", "#error resolved against the wrong directory\n");
    // common.glsl is included twice. Its #ifndef guard empties the second inclusion, so each
    // function is declared once.
    const auto main = dir.write("shaders/main.frag", "#version 460\n"
                                                     "#include \"include/common.glsl\"\n"
                                                     "#include \"include/common.glsl\"\n"
                                                     "#include <" + standard.string() + ">\n"
                                                     "#include <from_cwd.glsl>\n"
                                                     "layout(location = 0) out vec4 color;\n"
                                                     "void main() {\n"
                                                     "    color = vec4(commonValue() + nestedValue() + "
                                                     "standardValue() + cwdValue());\n"
                                                     "}\n");
    // Only from this directory can <from_cwd.glsl> be found, since no file of that name lies
    // beside main.frag.
    test::ScopedWorkingDirectory cwd(dir.path() / "cwd");
    test::LogCapture capture;
    const auto words = ShaderCompiler().compile(main, Stage::eFragment, {.printPreprocessed = true, .macros = {}});
    EXPECT_EQ(spirv::executionModels(words), std::vector{spv::ExecutionModelFragment});
    // Each included file is named by the path it was resolved to.
    for (const auto& included : {dir.path() / "shaders/include/common.glsl", dir.path() / "shaders/include/nested.glsl",
                                 standard, fs::path("from_cwd.glsl")}) {
        // The include found through the working directory keeps its name as written. The others
        // appear as full paths under the temporary directory.
        EXPECT_NE(capture.text().find("#line 1 \"" + included.string() + "\""), std::string::npos) << included;
    }
}

TEST(ShaderCompilerTest, FailuresCarryTheirMessageAndLeaveTheCompilerUsable) {
    test::TemporaryDirectory dir;
    const fs::path root = dir.path();
    dir.write("syntax.frag", "#version 460\nvoid main() {\n    int x = ;\n}\n");
    dir.write("directive.frag", "#version 460\n#error broken directive\n" + fragmentMain);
    dir.write("missing_quoted.frag", "#version 460\n#include \"nope.glsl\"\n" + fragmentMain);
    dir.write("nested_missing.frag", "#version 460\n#include \"inc/a.glsl\"\n" + fragmentMain);
    dir.write("inc/a.glsl", "#include \"gone.glsl\"\n");
    dir.write("missing_angle.frag", "#version 460\n#include <" + (root / "absent/std.glsl").string() + ">\n" +
                                        fragmentMain);
    const auto valid = dir.write("valid.frag", "#version 460\n" + fragmentMain);
    // A directory named like a shader: the path exists but cannot be read as a file.
    fs::create_directory(root / "folder.frag");
    // weakly_canonical lexically resolves "sub/../" even though sub does not exist, so that case
    // expects root/absent.frag.
    const auto canonical = [](const fs::path& path) { return fs::weakly_canonical(path).string(); };

    struct ErrorCase {
        fs::path path;
        Stage stage;
        std::string message; // the whole message, or its start when `prefixOnly`
        bool prefixOnly;
        bool raisedByIncluder;
    };
    // Syntax errors are matched only up to "error: ", with 3 being the shader line of "int x = ;".
    // A missing quoted include names the file that contains it, which for nested_missing is
    // inc/a.glsl, not the top-level file. Ray generation and the eAllGraphics mask are refused as
    // unknown types, even though valid.frag compiles.
    const ErrorCase cases[] = {
        {root / "syntax.frag", Stage::eFragment,
         "Shader compilation failed:\n" + (root / "syntax.frag").string() + ":3: error: ", true, false},
        {root / "directive.frag", Stage::eFragment,
         (root / "directive.frag").string() + ":2: error: '#error' : broken directive", true, false},
        {root / "missing_quoted.frag", Stage::eFragment,
         "Shader file nope.glsl loaded from " + (root / "missing_quoted.frag").string() + " does not exist", false,
         true},
        {root / "nested_missing.frag", Stage::eFragment,
         "Shader file gone.glsl loaded from " + (root / "inc/a.glsl").string() + " does not exist", false, true},
        {root / "missing_angle.frag", Stage::eFragment, "Error opening file: " + canonical(root / "absent/std.glsl"),
         false, true},
        {root / "sub/../absent.frag", Stage::eFragment, "Error opening file: " + canonical(root / "absent.frag"), false,
         false},
        {root / "folder.frag", Stage::eFragment, "Error opening file: " + canonical(root / "folder.frag"), false,
         false},
        {valid, Stage::eRaygenKHR, "Unknown shader type: " + valid.string(), false, false},
        {valid, Stage::eAllGraphics, "Unknown shader type: " + valid.string(), false, false},
    };
    const ShaderCompiler compiler;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto failure = failureOf(compiler, c.path, c.stage);
        if (c.prefixOnly) {
            EXPECT_TRUE(failure.message.starts_with(c.message)) << failure.message;
        } else {
            EXPECT_EQ(failure.message, c.message);
        }
        // An includer's error comes out unchanged, with the trace taken where it was raised.
        EXPECT_EQ(failure.trace.find("ShaderIncluder::GetInclude") != std::string::npos, c.raisedByIncluder)
            << failure.trace;
    }
    // The same compiler still compiles after every failure above.
    EXPECT_FALSE(compiler.compile(valid, Stage::eFragment, {}).empty());
}

// Macros are defined by name only and expand to nothing. "vec4(1.0 FOO BAR)" therefore compiles
// only when both are defined and vanish, and the #ifndef guards report which one is missing.
TEST(ShaderCompilerTest, DefinesMacrosByNameWithoutValue) {
    test::TemporaryDirectory dir;
    const auto path = dir.write("macros.frag", R"(#version 460
#ifndef FOO
#error FOO is not defined
#endif
#ifndef BAR
#error BAR is not defined
#endif
layout(location = 0) out vec4 color;
void main() {
    color = vec4(1.0 FOO BAR);
}
)");
    struct MacroCase {
        std::vector<std::string> macros;
        std::string error; // empty: compiles
    };
    const MacroCase cases[] = {
        {{}, path.string() + ":3: error: '#error' : FOO is not defined"},
        {{"FOO"}, path.string() + ":6: error: '#error' : BAR is not defined"},
        {{"BAR", "FOO"}, ""},
    };
    const ShaderCompiler compiler;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.macros));
        if (c.error.empty()) {
            EXPECT_NO_THROW(compiler.compile(path, Stage::eFragment, {.macros = c.macros}));
        } else {
            const auto failure = failureOf(compiler, path, Stage::eFragment, {.macros = c.macros});
            EXPECT_TRUE(failure.message.starts_with(c.error)) << failure.message;
        }
    }
}

TEST(ShaderCompilerTest, DebugInformationAndOptimisationAreEachOnRequest) {
    test::TemporaryDirectory dir;
    const auto path = dir.write("work.frag", R"(#version 460
layout(location = 0) out vec4 color;
float weightedSum(float x) {
    float sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        sum += x * float(i);
    }
    return sum;
}
void main() {
    color = vec4(weightedSum(1.0));
}
)");
    struct OptionCase {
        bool optimize;
        bool debugInfo;
        size_t functions; // optimisation inlines the helper
        bool names;       // optimisation drops names unless debug information is asked for
    };
    // Each unoptimised case precedes the optimised case with the same debug flag, because the
    // optimised result is compared with the size recorded by its unoptimised counterpart.
    const OptionCase cases[] = {
        {false, false, 2, true},
        {false, true, 2, true},
        {true, false, 1, false},
        {true, true, 1, true},
    };
    const ShaderCompiler compiler;
    // Indexed by the debug flag as a bool: slot 0 is without debug information and slot 1 is with
    // it.
    size_t unoptimizedSize[2] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("optimize {} debug {}", c.optimize, c.debugInfo));
        // Positional options, in declaration order: optimize, generateDebugInfo,
        // printPreprocessed, macros.
        const auto words = compiler.compile(path, Stage::eFragment, {c.optimize, c.debugInfo, false, {}});
        // Unoptimised, main and weightedSum make two OpFunctions. Optimised, the helper is inlined
        // and one is left.
        EXPECT_EQ(spirv::count(words, spv::OpFunction), c.functions);
        EXPECT_EQ(spirv::count(words, spv::OpName) > 0, c.names);
        EXPECT_EQ(spirv::count(words, spv::OpLine) > 0, c.debugInfo);
        // Debug information names the source file.
        bool namesSource = false;
        for (const auto& i : spirv::instructions(words)) {
            // Operand 0 of OpString is its result id and operand 1 is the literal string.
            namesSource |= i.opcode == spv::OpString && spirv::literal(i.operands, 1) == path.string();
        }
        EXPECT_EQ(namesSource, c.debugInfo);
        if (!c.optimize) {
            unoptimizedSize[c.debugInfo] = words.size();
        } else {
            EXPECT_LT(words.size(), unoptimizedSize[c.debugInfo]);
        }
    }
}

// The preprocessed source is logged only when printPreprocessed is set, and then as a single log
// entry.
TEST(ShaderCompilerTest, LogsThePreprocessedSourceOnlyOnRequest) {
    test::TemporaryDirectory dir;
    const auto included = dir.write("inc/value.glsl", "const float value = 1.0;\n");
    const auto path = dir.write("print.frag", "#version 460\n#include \"inc/value.glsl\"\n" + fragmentMain);
    const ShaderCompiler compiler;
    {
        test::LogCapture capture;
        compiler.compile(path, Stage::eFragment, {});
        EXPECT_EQ(capture.text(), "");
    }
    test::LogCapture capture;
    compiler.compile(path, Stage::eFragment, {.printPreprocessed = true, .macros = {}});
    const std::string text = capture.text();
    EXPECT_TRUE(text.starts_with("[LOG src/main/backend/ShaderCompiler.cpp:")) << text;
    // The search for "[LOG " starts at offset 1 to skip the first entry's own prefix, so any hit
    // would be a second entry.
    EXPECT_EQ(text.find("[LOG ", 1), std::string::npos) << text;
    EXPECT_NE(text.find("]: Preprocessed source of " + path.string() + ": \n#version 460\n"), std::string::npos)
        << text;
    // The included text follows a #line directive that names its resolved path.
    EXPECT_NE(text.find("#line 1 \"" + included.string() + "\"\nconst float value = 1.0;\n"), std::string::npos)
        << text;
}
