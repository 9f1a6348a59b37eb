#pragma once

#include <glm/glm.hpp>
#include <tiny_gltf.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace gltf {

// Every reader below checks what the file claims before it reads: the accessor's type and component
// type, that each buffer view lies inside its buffer and each element inside its buffer view, and
// the sparse indices against the element count. A violation raises "Failed to load GLTF: InvalidGltf".

// The accessor at `index`.
const tinygltf::Accessor& accessorAt(const tinygltf::Model& model, int index);

// The bytes of a buffer view, checked to lie inside its buffer.
std::span<const unsigned char> bufferViewBytes(const tinygltf::Model& model, int viewIndex);

// Reads the accessor as `components` floats per element (its type must have that many): normalised
// integers become [0, 1] (unsigned) or [-1, 1] (signed), other integers convert plainly. The byte
// stride is honoured, an accessor without buffer view reads as zeros, and sparse values replace
// the elements they name.
std::vector<float> readAccessorFloats(const tinygltf::Model& model, int accessorIndex, int components);

// Reads a SCALAR accessor of unsigned 8-, 16- or 32-bit integers.
std::vector<uint32_t> readAccessorUints(const tinygltf::Model& model, int accessorIndex);

template <typename T>
constexpr int floatComponents = sizeof(T) / sizeof(float);

// Grows `target` by the accessor's element count and fills the new tail with its elements converted
// to 32-bit floats. T is float, vec2, vec3 or vec4.
template <typename T>
void appendAccessorData(std::vector<T>& target, const tinygltf::Model& model, int accessorIndex) {
    static_assert(sizeof(T) % sizeof(float) == 0 && floatComponents<T> >= 1 && floatComponents<T> <= 4);
    const std::vector<float> values = readAccessorFloats(model, accessorIndex, floatComponents<T>);
    const std::size_t first = target.size();
    target.resize(first + values.size() / floatComponents<T>);
    if (!values.empty()) {
        std::memcpy(static_cast<void*>(target.data() + first), values.data(), values.size() * sizeof(float));
    }
}

} // namespace gltf
