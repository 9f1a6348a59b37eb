/*
 * Names the loader's error codes and ends a load: fail logs the detail with its source location,
 * then raises a fatal error naming the code, and failIndex words an out-of-range index for
 * checkedAt.
 */
#include "scene/GltfError.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

namespace gltf {

std::string_view errorName(Error error) {
    switch (error) {
    case Error::InvalidPath:
        return "InvalidPath";
    case Error::InvalidGLB:
        return "InvalidGLB";
    case Error::InvalidJson:
        return "InvalidJson";
    case Error::InvalidGltf:
        return "InvalidGltf";
    case Error::MissingExtensions:
        return "MissingExtensions";
    }
    // Reached only for a value outside the enumerators; such a value is reported as InvalidGltf.
    return "InvalidGltf";
}

void fail(Error error, std::string_view detail, std::source_location location) {
    logging::error(detail, location);
    logging::fatal(fmt::format("Failed to load GLTF: {}", errorName(error)), logging::StackTrace());
}

void failIndex(std::string_view what, long long index, std::size_t count, std::source_location location) {
    fail(Error::InvalidGltf, fmt::format("{} {} does not exist (there are {})", what, index, count), location);
}

} // namespace gltf
