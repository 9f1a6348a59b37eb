/*
 * Reads a glTF or GLB file from disk, checks its outer form, and hands it to the tinygltf parser
 * with file callbacks that refuse every external file. parseAsset reads the bytes. It either
 * rebuilds a GLB into a checked header, JSON and BIN layout, or checks the size of a JSON file,
 * and it bounds the JSON nesting depth in both cases. It then parses and turns parser failures,
 * parser exceptions and external-file requests into Error codes through fail. validateAsset then
 * checks the parsed model: its required extensions, the roots of the first scene, each node's
 * transform sizes and references, and each light's type and colour.
 */
#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"
#include "scene/GltfError.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gltf {

namespace {

// Deeper JSON nesting is refused before parsing: the parser builds nested values recursively, so
// a hostile file could otherwise exhaust the stack.
constexpr int kMaxJsonDepth = 512;

// These are the chunk type words of a GLB's JSON and BIN chunks, compared with values read
// little-endian by readU32.
constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;

// A path that is not a regular file, or that cannot be opened or read, fails with InvalidPath. The
// error_code overload stops is_regular_file from throwing, so a path that cannot be queried counts
// as not a file.
std::vector<unsigned char> readFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        fail(Error::InvalidPath, fmt::format("'{}' is not a file that can be read", path.string()));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(Error::InvalidPath, fmt::format("'{}' cannot be opened", path.string()));
    }
    // The extra parentheses around the first iterator keep this line a variable definition instead
    // of a function declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        fail(Error::InvalidPath, fmt::format("'{}' cannot be read", path.string()));
    }
    return bytes;
}

// The caller must make sure four bytes exist from offset. The bytes 02 00 00 00 give 2.
uint32_t readU32(std::span<const unsigned char> bytes, std::size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// Writes the value as four little-endian bytes, the reverse of readU32.
void appendU32(std::vector<unsigned char>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

bool hasGlbMagic(std::span<const unsigned char> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F';
}

// Skips a UTF-8 byte order mark and then spaces, tabs, line feeds and carriage returns. The file
// is accepted only if the first other byte opens an object, so an empty or blank file is refused.
bool looksLikeJson(std::span<const unsigned char> bytes) {
    std::size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    }
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') {
            return bytes[i] == '{';
        }
    }
    return false;
}

// Only brackets outside strings are counted, so brackets inside string values do not add depth;
// {"a":[1]} peaks at 2. Unbalanced closing brackets only lower the count and are not reported
// here.
void checkJsonDepth(std::span<const unsigned char> json) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const unsigned char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) {
                fail(Error::InvalidJson, fmt::format("The JSON nests deeper than {} levels", kMaxJsonDepth));
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

// Checks the GLB container and returns it rebuilt as exactly header, JSON chunk and BIN chunk:
// every chunk must lie inside the file, the first one be JSON, a BIN chunk be the second; other
// chunk types are skipped. The parser only ever sees this checked form.
std::vector<unsigned char> repackGlb(std::span<const unsigned char> file) {
    // The 12 header bytes are the magic, the version and the total length.
    if (file.size() < 12) {
        fail(Error::InvalidGLB, fmt::format("The file has {} bytes, fewer than the 12 of a GLB header", file.size()));
    }
    if (const uint32_t version = readU32(file, 4); version != 2) {
        fail(Error::InvalidGLB, fmt::format("GLB version {} is not 2", version));
    }
    const uint32_t length = readU32(file, 8);
    // The header length may be shorter than the file. The loop stops at length, so any bytes after
    // it are ignored.
    if (length > file.size() || length < 12) {
        fail(Error::InvalidGLB, fmt::format("The GLB header gives a length of {} bytes for a file of {}", length,
                                            file.size()));
    }
    std::span<const unsigned char> json;
    std::span<const unsigned char> bin;
    std::size_t offset = 12;
    // Each chunk is an 8-byte header (length, type) followed by its data. Since chunkLength is at
    // most length - offset - 8, offset never passes length, so length - offset does not wrap.
    for (int chunk = 0; offset < length; ++chunk) {
        if (length - offset < 8) {
            fail(Error::InvalidGLB, fmt::format("The chunk header at byte {} is cut off", offset));
        }
        const uint32_t chunkLength = readU32(file, offset);
        const uint32_t chunkType = readU32(file, offset + 4);
        if (chunkLength > length - offset - 8) {
            fail(Error::InvalidGLB, fmt::format("The chunk at byte {} claims {} bytes but {} remain", offset,
                                                chunkLength, length - offset - 8));
        }
        if (chunkLength % 4 != 0) {
            fail(Error::InvalidGLB, fmt::format("The chunk at byte {} has {} bytes, not a multiple of 4", offset,
                                                chunkLength));
        }
        const auto data = file.subspan(offset + 8, chunkLength);
        if (chunk == 0 && chunkType != kChunkJson) {
            fail(Error::InvalidGLB, "The first chunk is not the JSON chunk");
        }
        if (chunk > 0 && chunkType == kChunkJson) {
            fail(Error::InvalidGLB, fmt::format("A second JSON chunk starts at byte {}", offset));
        }
        // Chunk types other than JSON and BIN match neither branch and are left out of the rebuilt
        // file.
        if (chunkType == kChunkJson) {
            json = data;
        } else if (chunkType == kChunkBin) {
            if (chunk != 1) {
                fail(Error::InvalidGLB, fmt::format("The BIN chunk at byte {} is not the second chunk", offset));
            }
            bin = data;
        }
        offset += 8 + std::size_t(chunkLength);
    }
    // offset is still 12 only when the loop never ran, which means the header length was exactly
    // 12.
    if (offset == 12) {
        fail(Error::InvalidGLB, "The GLB has no chunks");
    }
    // The first chunk must be JSON, so an empty json here means that chunk had zero length.
    if (json.empty()) {
        fail(Error::InvalidJson, "The JSON chunk is empty");
    }
    checkJsonDepth(json);

    std::vector<unsigned char> packed;
    packed.reserve(12 + 8 + json.size() + 8 + bin.size());
    packed.insert(packed.end(), {'g', 'l', 'T', 'F'});
    appendU32(packed, 2);
    // With 100 JSON bytes and 64 BIN bytes, the total is 12 + 8 + 100 + 8 + 64 = 192. Without BIN
    // it is 120, and no BIN chunk header is written.
    appendU32(packed, uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    appendU32(packed, uint32_t(json.size()));
    appendU32(packed, kChunkJson);
    packed.insert(packed.end(), json.begin(), json.end());
    if (!bin.empty()) {
        appendU32(packed, uint32_t(bin.size()));
        appendU32(packed, kChunkBin);
        packed.insert(packed.end(), bin.begin(), bin.end());
    }
    return packed;
}

// The parser asks these callbacks for every file a glTF names. None is read: the names are kept
// so that the refusal can say which file was wanted.
struct ExternalFiles {
    // Every path the parser asked about, in order; parseAsset reports only the first one.
    std::vector<std::string> requested;
};

// Records the path and reports that no such file exists.
bool refuseFileExists(const std::string& path, void* user) {
    static_cast<ExternalFiles*>(user)->requested.push_back(path);
    return false;
}

// Leaves paths as the parser gives them, so the recorded names are the parser's joined paths.
std::string keepPath(const std::string& path, void*) {
    return path;
}

// Records the path and gives the parser a reason for the failure.
bool refuseReadWholeFile(std::vector<unsigned char>*, std::string* error, const std::string& path, void* user) {
    static_cast<ExternalFiles*>(user)->requested.push_back(path);
    if (error != nullptr) {
        *error = "external files are not read";
    }
    return false;
}

bool refuseWriteWholeFile(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

// The parser joins each name to the file's directory and treats every URI that is not base64 data
// of a known type as a file name.
[[noreturn]] void failExternal(std::string name, const std::string& baseDirectory) {
    // Removes the file's directory and the slash after it, so the message shows the name as the
    // file gives it: with base "/scenes", "/scenes/tex.png" becomes "tex.png". An empty remainder
    // means the URI itself was empty.
    if (!baseDirectory.empty() && name.starts_with(baseDirectory + "/")) {
        name.erase(0, baseDirectory.size() + 1);
    }
    if (name.empty()) {
        fail(Error::InvalidGltf, "A buffer or image has no data: only the BIN chunk of a GLB needs no URI");
    }
    // A data URI is cut to 64 characters plus "..." so that a long base64 payload does not fill
    // the log.
    constexpr std::size_t shown = 64;
    if (name.starts_with("data:")) {
        fail(Error::InvalidGltf, fmt::format("The data URI '{}{}' is not base64 data of a supported type",
                                             name.substr(0, shown), name.size() > shown ? "..." : ""));
    }
    fail(Error::InvalidGltf,
         fmt::format("The file refers to the external file '{}'; only data inside the file is read", name));
}

// Decides by message text: a parse_error from the JSON library, or the parser's own message for
// input that is too short, counts as a JSON syntax error.
bool isJsonSyntaxError(const std::string& error) {
    return error.find("[json.exception.parse_error") != std::string::npos ||
           error.starts_with("JSON string too short");
}

// Removes trailing newlines and spaces. An empty result becomes a fixed message, so a fatal log
// never has an empty reason.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "The parser gave no reason" : text;
}

// ---------------------------------------------------------------------------------------------
// Checks of the parsed asset

void validateNode(const tinygltf::Model& asset, const tinygltf::Node& node, std::size_t index) {
    // Each transform part may be absent (empty) or must have exactly its size: 16 for the matrix,
    // 3 for translation and scale, 4 for the rotation.
    const auto sizeIs = [](const std::vector<double>& values, std::size_t size) {
        return values.empty() || values.size() == size;
    };
    if (!sizeIs(node.matrix, 16) || !sizeIs(node.translation, 3) || !sizeIs(node.rotation, 4) ||
        !sizeIs(node.scale, 3)) {
        fail(Error::InvalidGltf, fmt::format("Node {} has a transform with the wrong number of values", index));
    }
    for (const int child : node.children) {
        checkedAt(asset.nodes, child, fmt::format("Child node of node {}:", index));
    }
    // Only -1 means no mesh; any other negative index goes to checkedAt and fails.
    if (node.mesh != -1) {
        checkedAt(asset.meshes, node.mesh, fmt::format("Mesh of node {}:", index));
    }
    if (node.camera != -1) {
        checkedAt(asset.cameras, node.camera, fmt::format("Camera of node {}:", index));
    }
    if (const auto entry = node.extensions.find(std::string(kLightsExtension)); entry != node.extensions.end()) {
        const tinygltf::Value& light = entry->second.Get("light");
        if (!entry->second.IsObject() || !light.IsInt()) {
            fail(Error::InvalidGltf, fmt::format("Node {} has a {} entry without a light index", index,
                                                 kLightsExtension));
        }
        checkedAt(asset.lights, light.GetNumberAsInt(), fmt::format("Light of node {}:", index));
    }
}

} // namespace

// Must run before validateAsset, which checks the model returned here.
tinygltf::Model Loader::parseAsset(const std::filesystem::path& path) {
    const std::vector<unsigned char> file = readFile(path);

    std::vector<unsigned char> glb;
    if (hasGlbMagic(file)) {
        glb = repackGlb(file);
    } else if (looksLikeJson(file)) {
        // The parser takes the size as unsigned int, so larger files are refused before the cast
        // below could cut the size short.
        if (file.size() > UINT_MAX) {
            fail(Error::InvalidJson, fmt::format("The file has {} bytes, too many for a glTF", file.size()));
        }
        checkJsonDepth(file);
    } else {
        fail(Error::InvalidGLB, "The file starts neither with the GLB magic 'glTF' nor with a JSON object");
    }

    // The callbacks get this local record, and the parse below fills it.
    ExternalFiles externalFiles;
    parser->SetFsCallbacks(
        {refuseFileExists, keepPath, refuseReadWholeFile, refuseWriteWholeFile, &externalFiles});

    tinygltf::Model asset;
    std::string error;
    std::string warning;
    bool parsed = false;
    bool threw = false;
    const std::string baseDirectory = path.parent_path().string();
    try {
        // An empty glb means the file was JSON. The base directory lets the parser join URIs to
        // it, and failExternal removes it again from the reported name.
        parsed = glb.empty() ? parser->LoadASCIIFromString(&asset, &error, &warning,
                                                           reinterpret_cast<const char*>(file.data()),
                                                           static_cast<unsigned int>(file.size()), baseDirectory)
                             : parser->LoadBinaryFromMemory(&asset, &error, &warning, glb.data(),
                                                            static_cast<unsigned int>(glb.size()), baseDirectory);
    } catch (const std::exception&) {
        // The parser throws standard-library errors on some malformed content.
        threw = true;
    }

    // External requests are reported before any parser failure, because a refused file also makes
    // the parse fail or warn, and the file name is the more exact reason.
    if (!externalFiles.requested.empty()) {
        failExternal(externalFiles.requested.front(), baseDirectory);
    }
    if (threw) {
        fail(Error::InvalidGltf, "The parser stopped on content it cannot handle (for example an empty buffer)");
    }
    if (!parsed) {
        fail(isJsonSyntaxError(error) ? Error::InvalidJson : Error::InvalidGltf, trimmed(error));
    }
    // After a successful parse, a non-empty error string is logged as a warning along with the
    // warnings.
    for (const auto& text : {error, warning}) {
        if (!text.empty()) {
            logging::warn(fmt::format("glTF parser: {}", trimmed(text)));
        }
    }
    return asset;
}

void Loader::validateAsset(const tinygltf::Model& asset) {
    std::vector<std::string> unsupported;
    for (const auto& extension : asset.extensionsRequired) {
        // The lights extension is the only one that may be required. All other required extensions
        // are collected and named together in one MissingExtensions error.
        if (extension != kLightsExtension) {
            unsupported.push_back(extension);
        }
    }
    if (!unsupported.empty()) {
        fail(Error::MissingExtensions,
             fmt::format("The file requires extensions this reader does not support: {}", unsupported));
    }
    if (asset.scenes.empty()) {
        fail(Error::InvalidGltf, "The file has no scene");
    }
    // Only the root indices of scene 0 are range-checked here; every node, reachable or not, is
    // checked in the loop below.
    for (const int root : asset.scenes[0].nodes) {
        checkedAt(asset.nodes, root, "Root node of scene 0:");
    }
    for (std::size_t i = 0; i < asset.nodes.size(); ++i) {
        validateNode(asset, asset.nodes[i], i);
    }
    for (std::size_t i = 0; i < asset.lights.size(); ++i) {
        const auto& light = asset.lights[i];
        if (light.type != "directional" && light.type != "point" && light.type != "spot") {
            fail(Error::InvalidGltf, fmt::format("Light {} has the unknown type '{}'", i, light.type));
        }
        // A light's colour may be absent or must have exactly three values.
        if (!light.color.empty() && light.color.size() != 3) {
            fail(Error::InvalidGltf, fmt::format("Light {} has a colour of {} values", i, light.color.size()));
        }
    }
}

} // namespace gltf
