#pragma once

#include <vulkan/vulkan.hpp>

#include <algorithm>
#include <cstdint>

// Every extent that is divided - a lower-resolution target, a tile or workgroup grid - goes through
// these two, so that a 1 x 1 window still gets images of at least 1 x 1 and grids of at least one cell.

// Each side divided by `divisor` and rounded down, but at least 1.
constexpr vk::Extent2D divideExtent(vk::Extent2D extent, uint32_t divisor) {
    return {std::max(extent.width / divisor, 1u), std::max(extent.height / divisor, 1u)};
}

// The cells of `cellSize` x `cellSize` that cover the extent, partial cells included; at least 1 x 1.
constexpr vk::Extent2D cellsCovering(vk::Extent2D extent, uint32_t cellSize) {
    return {std::max((extent.width + cellSize - 1) / cellSize, 1u),
            std::max((extent.height + cellSize - 1) / cellSize, 1u)};
}
