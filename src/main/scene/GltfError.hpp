#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>
#include <vector>

namespace gltf {

// The ways a glTF file can be unreadable; each ends the load with "Failed to load GLTF: <name>".
enum class Error { InvalidPath, InvalidGLB, InvalidJson, InvalidGltf, MissingExtensions };

std::string_view errorName(Error error);

// Logs what is wrong on an ERR line, then raises the fatal error "Failed to load GLTF: <name>".
[[noreturn]] void fail(Error error, std::string_view detail,
                       std::source_location location = std::source_location::current());

// The element at a file-given index, or InvalidGltf naming the index when it is out of range.
template <typename T>
const T& checkedAt(const std::vector<T>& list, long long index, std::string_view what,
                   std::source_location location = std::source_location::current());

// Implementation detail of checkedAt.
[[noreturn]] void failIndex(std::string_view what, long long index, std::size_t count,
                            std::source_location location);

template <typename T>
const T& checkedAt(const std::vector<T>& list, long long index, std::string_view what,
                   std::source_location location) {
    if (index < 0 || static_cast<unsigned long long>(index) >= list.size()) {
        failIndex(what, index, list.size(), location);
    }
    return list[static_cast<std::size_t>(index)];
}

} // namespace gltf
