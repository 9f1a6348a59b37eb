#pragma once

#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/PlainImageData.hpp"
#include "backend/VulkanContext.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// The largest value a shared-exponent (E5B9G9R9) channel holds: 511/512 * 2^16.
inline constexpr float maxSharedExponentValue = 65408.0f;

// One texel as a VK_FORMAT_E5B9G9R9_UFLOAT_PACK32 word: mantissas of 9 bits (red in bits 0-8, green
// 9-17, blue 18-26) under one exponent with bias 15 (bits 27-31). Channels are clamped to
// [0, maxSharedExponentValue]; negative and NaN channels count as 0, and a texel whose largest
// channel is below 1e-20 packs to 0.
uint32_t packSharedExponent(float r, float g, float b);

// The six face files of a cube map directory in layer order: +X, -X, +Y, -Y, +Z, -Z.
using CubemapFacePaths = std::array<std::string, 6>;
CubemapFacePaths cubemapFacePaths(const std::filesystem::path& directory);

// Loads the six Radiance HDR faces and packs them into shared-exponent words, face by face. Every
// face must be square and of the size of the first: any other face is a fatal error naming it, as
// is a face that cannot be loaded or whose header declares a size beyond `limits`.
std::array<PlainImageData<unsigned int>, 6> loadPackedCubemapFaces(const CubemapFacePaths& facePaths,
                                                                   const ImageLimits& limits);

// A sky: a six-layer cube-compatible E5B9G9R9 image and its cube view, built once from six Radiance
// HDR faces. The faces go up through a staging buffer on the transfer queue and are handed to the
// main queue's family, where they are left in FragmentShaderRead; the constructor returns once the
// GPU is done. Not copyable; destroyed after the device has gone idle.
class Cubemap {
public:
    // Errors: the fatal errors of loadPackedCubemapFaces (held to the cube face limits of the
    // allocator's device), and the Vulkan result exceptions
    // "vk::Device::createCommandPoolUnique", "vk::Device::allocateCommandBuffers",
    // "vk::CommandBuffer::begin", "vk::CommandBuffer::end", "vk::Device::createFenceUnique",
    // "vk::Device::createSemaphoreUnique", "vk::Queue::submit", "vk::Device::waitForFences", and
    // those of the image, the view and the staging buffer.
    Cubemap(vma::Allocator allocator, vk::Device device, DeviceQueue transferQueue, DeviceQueue mainQueue,
            const CubemapFacePaths& facePaths);

    Cubemap(const Cubemap&) = delete;
    Cubemap& operator=(const Cubemap&) = delete;

    vma::Allocator allocator;
    vk::Device device;
    Image image;
    ImageView view; // CUBE, all six layers
};
