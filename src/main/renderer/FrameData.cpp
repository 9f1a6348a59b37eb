/*
 * Builds one frame-in-flight slot: five primary command buffers, three semaphores and a fence are
 * created first, then moved into a FrameData whose private constructor takes a fresh descriptor
 * allocator and transient buffer allocator. The slot index only feeds the debug names, which
 * setDebugNames sets from create and which exist only in debug mode.
 */
#include "renderer/FrameData.hpp"

#include "DebugMode.hpp"
#include "backend/DebugNames.hpp"

#include <fmt/format.h>

FrameData FrameData::create(vk::Device device, vma::Allocator allocator, vk::CommandPool graphicsPool,
                            vk::CommandPool computePool, uint32_t index) {
    // Four buffers from the graphics pool, handed out by index below: 0 early, 1 main, 2
    // independent, 3 non-async compute.
    const auto graphics = device.allocateCommandBuffers({graphicsPool, vk::CommandBufferLevel::ePrimary, 4});
    // The one buffer from the compute pool, for the work that is submitted on its own.
    const auto compute = device.allocateCommandBuffers({computePool, vk::CommandBufferLevel::ePrimary, 1});
    auto earlyGraphicsFinished = device.createSemaphoreUnique({});
    auto asyncComputeFinished = device.createSemaphoreUnique({});
    auto imageAvailable = device.createSemaphoreUnique({});
    auto inFlight = device.createFenceUnique({vk::FenceCreateFlagBits::eSignaled});

    // The handles are made before the FrameData exists, so a throw from the allocators'
    // construction leaves them to their unique owners; the plain command buffers stay with their
    // pools.
    FrameData frame(DescriptorAllocator(device), TransientBufferAllocator(device, allocator, transientCapacity));
    frame.earlyGraphics = graphics[0];
    frame.mainGraphics = graphics[1];
    frame.independentGraphics = graphics[2];
    // Although named for compute, this buffer comes from the graphics pool, unlike asyncCompute.
    frame.nonAsyncCompute = graphics[3];
    frame.asyncCompute = compute[0];
    frame.earlyGraphicsFinished = std::move(earlyGraphicsFinished);
    frame.asyncComputeFinished = std::move(asyncComputeFinished);
    frame.imageAvailable = std::move(imageAvailable);
    frame.inFlight = std::move(inFlight);
    frame.setDebugNames(device, index);
    return frame;
}

void FrameData::setDebugNames(vk::Device device, uint32_t index) const {
    // Outside debug mode nothing is named and no name strings are formatted.
    if (!debugMode) {
        return;
    }
    setDebugName(device, earlyGraphics, fmt::format("early_graphics_{}", index));
    setDebugName(device, mainGraphics, fmt::format("main_graphics_{}", index));
    setDebugName(device, independentGraphics, fmt::format("independent_graphics_{}", index));
    setDebugName(device, asyncCompute, fmt::format("async_compute_{}", index));
    setDebugName(device, nonAsyncCompute, fmt::format("non_async_compute_{}", index));
    setDebugName(device, *inFlight, fmt::format("in_flight_{}", index));
    setDebugName(device, *imageAvailable, fmt::format("image_available_{}", index));
    setDebugName(device, *asyncComputeFinished, fmt::format("async_compute_finished_{}", index));
    setDebugName(device, *earlyGraphicsFinished, fmt::format("early_graphics_finished{}", index));
}
