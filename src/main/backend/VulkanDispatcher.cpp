#include <vulkan/vulkan.hpp>

// Storage of Vulkan-Hpp's global dynamic dispatcher, which the Vulkan context initialises.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE
