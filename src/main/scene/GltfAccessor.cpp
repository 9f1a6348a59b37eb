/*
 * Reads glTF accessors into flat float or uint32 vectors, checking every byte range before reading
 * it. bufferViewBytes turns a buffer view into a span inside its buffer. readAccessor checks the
 * accessor's type and component type, then reads each element through its stride; with no buffer
 * view it fills zeros instead. It then overwrites the sparse entries. The two public readers
 * choose the component converter, and every bad value ends in fail with Error::InvalidGltf.
 */
#include "scene/GltfAccessor.hpp"

#include "scene/GltfError.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace gltf {

namespace {

// Gives the byte size of one component; 0 marks a type that readAccessor refuses.
std::size_t componentSize(int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default: // INT and DOUBLE are not glTF component types
        return 0;
    }
}

// Sparse indices and readAccessorUints accept only these types.
bool isUnsignedInteger(int componentType) {
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Gives the components per element; 0 for matrices, so a matrix never matches a requested scalar
// or vector count.
int typeComponents(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
        return 4;
    default: // matrices are never read here
        return 0;
    }
}

// Used only for error text; unknown codes are printed as numbers.
std::string typeName(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return "SCALAR";
    case TINYGLTF_TYPE_VEC2:
    case TINYGLTF_TYPE_VEC3:
    case TINYGLTF_TYPE_VEC4:
        return fmt::format("VEC{}", type);
    case TINYGLTF_TYPE_MAT2:
    case TINYGLTF_TYPE_MAT3:
    case TINYGLTF_TYPE_MAT4:
        return fmt::format("MAT{}", type - 32);
    default:
        return fmt::format("type {}", type);
    }
}

std::string expectedTypeName(int components) {
    return components == 1 ? std::string("SCALAR") : fmt::format("VEC{}", components);
}

} // namespace

std::span<const unsigned char> bufferViewBytes(const tinygltf::Model& model, int viewIndex) {
    const auto& view = checkedAt(model.bufferViews, viewIndex, "Buffer view");
    const auto& buffer = checkedAt(model.buffers, view.buffer, "Buffer");
    const std::size_t size = buffer.data.size();
    // Compares the offset against the size first so that size - offset cannot wrap. For example, a
    // buffer of 100 bytes takes a view of 40 bytes at offset 60 but not one of 41.
    if (view.byteOffset > size || view.byteLength > size - view.byteOffset) {
        fail(Error::InvalidGltf,
             fmt::format("Buffer view {} ({} bytes from offset {}) does not fit in buffer {} of {} bytes", viewIndex,
                         view.byteLength, view.byteOffset, view.buffer, size));
    }
    // The span points into the model's buffer, so it is valid only as long as the model is.
    return {buffer.data.data() + view.byteOffset, view.byteLength};
}

namespace {

// Checks that `count` elements of `elementSize` bytes, `stride` bytes apart from `offset`, lie
// inside `available` bytes, without overflowing on hostile numbers.
void checkElements(std::size_t available, std::size_t offset, std::size_t stride, std::size_t elementSize,
                   std::size_t count, std::string_view what, int viewIndex) {
    // Dividing rather than multiplying keeps huge counts from overflowing. With 100 bytes, offset
    // 10, 12-byte elements and stride 16, (100-10-12)/16 = 4, so at most 5 elements fit: the fifth
    // ends at 10+4*16+12 = 86, and a sixth would end at 102. A count of 0 always fits.
    const bool fits = count == 0 || (offset <= available && elementSize <= available - offset &&
                                     (count - 1) <= (available - offset - elementSize) / stride);
    if (!fits) {
        fail(Error::InvalidGltf,
             fmt::format("{}: {} elements of {} bytes, {} bytes apart from offset {}, do not fit in buffer view "
                         "{} of {} bytes",
                         what, count, elementSize, stride, offset, viewIndex, available));
    }
}

float readFloat(const unsigned char* bytes, int componentType, bool normalized) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        int8_t value;
        std::memcpy(&value, bytes, sizeof(value));
        // Signed normalised values use max(c/127, -1), so -128 maps to -1, the same as -127.
        return normalized ? std::max(value / 127.0f, -1.0f) : float(value);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        uint8_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return normalized ? value / 255.0f : float(value);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return normalized ? std::max(value / 32767.0f, -1.0f) : float(value);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return normalized ? value / 65535.0f : float(value);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof(value));
        // Divides in double because float cannot hold 4294967295 exactly; the result is then
        // rounded to float.
        return normalized ? float(value / 4294967295.0) : float(value);
    }
    // This case is FLOAT: componentSize has already refused every other type, so four bytes are
    // read.
    default: {
        float value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    }
}

uint32_t readUint(const unsigned char* bytes, int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return bytes[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    // This case is UNSIGNED_INT: both callers pass only unsigned component types.
    default: {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    }
}

// Sums all buffer sizes, which bounds accessors that carry no data of their own.
std::size_t totalBufferBytes(const tinygltf::Model& model) {
    std::size_t total = 0;
    for (const auto& buffer : model.buffers) {
        total += buffer.data.size();
    }
    return total;
}

// Reads `components` values of type Out per element; `read` converts one component.
template <typename Out, typename Read>
std::vector<Out> readAccessor(const tinygltf::Model& model, int accessorIndex, int components, bool unsignedOnly,
                              Read read) {
    // components must equal the accessor's count per element; for example, a VEC3 accessor asked
    // for 2 components fails here.
    const auto& accessor = accessorAt(model, accessorIndex);
    if (typeComponents(accessor.type) != components) {
        fail(Error::InvalidGltf, fmt::format("Accessor {} has type {} where {} is needed", accessorIndex,
                                             typeName(accessor.type), expectedTypeName(components)));
    }
    const std::size_t size = componentSize(accessor.componentType);
    if (size == 0 || (unsignedOnly && !isUnsignedInteger(accessor.componentType))) {
        fail(Error::InvalidGltf, fmt::format("Accessor {} has the unsupported component type {}", accessorIndex,
                                             accessor.componentType));
    }
    const std::size_t elementSize = size * static_cast<std::size_t>(components);
    const std::size_t count = accessor.count;
    const std::string what = fmt::format("Accessor {}", accessorIndex);

    std::vector<Out> values;
    if (accessor.bufferView >= 0) {
        const auto bytes = bufferViewBytes(model, accessor.bufferView);
        // A byte stride of 0 means the elements are tightly packed.
        const std::size_t stride = model.bufferViews[std::size_t(accessor.bufferView)].byteStride != 0
                                       ? model.bufferViews[std::size_t(accessor.bufferView)].byteStride
                                       : elementSize;
        // A stride below the element size would make elements overlap.
        if (stride < elementSize) {
            fail(Error::InvalidGltf, fmt::format("{} has elements of {} bytes but a byte stride of {}", what,
                                                 elementSize, stride));
        }
        checkElements(bytes.size(), accessor.byteOffset, stride, elementSize, count, what, accessor.bufferView);
        // Values are stored flat: component c of element e is at e * components + c.
        values.resize(count * std::size_t(components));
        for (std::size_t element = 0; element < count; ++element) {
            const unsigned char* source = bytes.data() + accessor.byteOffset + element * stride;
            for (int c = 0; c < components; ++c) {
                values[element * components + c] = read(source + c * size, accessor.componentType,
                                                        accessor.normalized);
            }
        }
    } else {
        // No buffer view means zeros. The file's own data size bounds how many, so that a forged
        // count cannot make us allocate without limit.
        const std::size_t available = totalBufferBytes(model);
        // Written as a division so that count * elementSize cannot overflow. For example, 1,000
        // bytes of data allow at most 83 float VEC3 elements of 12 bytes each.
        if (count > available / elementSize) {
            fail(Error::InvalidGltf,
                 fmt::format("{} has no buffer view and {} elements of {} bytes, more than the file's {} bytes of data",
                             what, count, elementSize, available));
        }
        values.assign(count * std::size_t(components), Out{});
    }

    // Sparse entries overwrite the dense or zero values; when an index repeats, the later entry
    // wins.
    if (accessor.sparse.isSparse) {
        const auto& sparse = accessor.sparse;
        if (sparse.count < 1 || std::size_t(sparse.count) > count) {
            fail(Error::InvalidGltf,
                 fmt::format("{} has {} sparse values for {} elements", what, sparse.count, count));
        }
        const std::size_t indexSize = componentSize(sparse.indices.componentType);
        if (!isUnsignedInteger(sparse.indices.componentType)) {
            fail(Error::InvalidGltf, fmt::format("{} has sparse indices of the unsupported component type {}", what,
                                                 sparse.indices.componentType));
        }
        // Rejected before the casts to size_t, which would turn a negative offset into a huge one.
        if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0) {
            fail(Error::InvalidGltf, fmt::format("{} has a negative sparse byte offset", what));
        }
        const auto sparseCount = std::size_t(sparse.count);
        const auto indexBytes = bufferViewBytes(model, sparse.indices.bufferView);
        const auto indexOffset = std::size_t(sparse.indices.byteOffset);
        // Indices are packed, so their stride equals their own size.
        checkElements(indexBytes.size(), indexOffset, indexSize, indexSize, sparseCount, what + " sparse indices",
                      sparse.indices.bufferView);
        const auto valueBytes = bufferViewBytes(model, sparse.values.bufferView);
        const auto valueOffset = std::size_t(sparse.values.byteOffset);
        checkElements(valueBytes.size(), valueOffset, elementSize, elementSize, sparseCount, what + " sparse values",
                      sparse.values.bufferView);
        for (std::size_t i = 0; i < sparseCount; ++i) {
            const uint32_t target = readUint(indexBytes.data() + indexOffset + i * indexSize,
                                             sparse.indices.componentType);
            // Each index is checked before use, since the index view can hold any value.
            if (target >= count) {
                fail(Error::InvalidGltf, fmt::format("{} has the sparse index {} for {} elements", what, target, count));
            }
            const unsigned char* source = valueBytes.data() + valueOffset + i * elementSize;
            for (int c = 0; c < components; ++c) {
                values[target * std::size_t(components) + c] = read(source + c * size, accessor.componentType,
                                                                    accessor.normalized);
            }
        }
    }
    return values;
}

} // namespace

const tinygltf::Accessor& accessorAt(const tinygltf::Model& model, int index) {
    return checkedAt(model.accessors, index, "Accessor");
}

// Accepts any component type that componentSize knows, converted to float and normalised when the
// accessor says so.
std::vector<float> readAccessorFloats(const tinygltf::Model& model, int accessorIndex, int components) {
    return readAccessor<float>(model, accessorIndex, components, false, readFloat);
}

// Accepts unsigned component types only, widened to uint32, for single-component accessors.
std::vector<uint32_t> readAccessorUints(const tinygltf::Model& model, int accessorIndex) {
    return readAccessor<uint32_t>(model, accessorIndex, 1, true,
                                  [](const unsigned char* bytes, int componentType, bool) {
                                      return readUint(bytes, componentType);
                                  });
}

} // namespace gltf
