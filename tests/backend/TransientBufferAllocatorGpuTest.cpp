// Transient buffers on a real (lavapipe) device: aliased and dedicated buffers hold their own data
// side by side, frame after frame, under validation, and nothing outlives the allocator.
#include "backend/TransientBufferAllocator.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Usage = vk::BufferUsageFlagBits;
using TransientBufferAllocatorGpuTest = test::GpuTest;

TEST_F(TransientBufferAllocatorGpuTest, BuffersOfAFrameHoldTheirOwnData) {
    const test::LogCapture log;
    TransientBufferAllocator transient(gpu.device(), gpu.allocator(), 4096);
    const auto usage = Usage::eUniformBuffer | Usage::eStorageBuffer | Usage::eTransferDst | Usage::eTransferSrc;

    for (uint32_t frame = 0; frame < 2; ++frame) {
        transient.reset();
        // Two aliased neighbours and one that does not fit.
        std::vector<UnmanagedBuffer> buffers;
        buffers.push_back(transient.allocate(100, usage));
        buffers.push_back(transient.allocate(3000, usage));
        buffers.push_back(transient.allocate(2000, usage));

        gpu.runCommands([&](vk::CommandBuffer cmd) {
            for (uint32_t i = 0; i < buffers.size(); ++i) {
                auto& buffer = buffers[i];
                buffer.barrier(cmd, BufferResourceState::TransferWrite);
                cmd.fillBuffer(buffer.getBuffer(), 0, VK_WHOLE_SIZE, frame * 16 + i + 1);
                buffer.barrier(cmd, BufferResourceState::TransferRead);
            }
        });
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            const auto words = gpu.readbackValues<uint32_t>(buffers[i].getBuffer(), buffers[i].size / 4);
            EXPECT_EQ(words, std::vector<uint32_t>(buffers[i].size / 4, frame * 16 + i + 1))
                << "frame " << frame << ", buffer " << i;
        }
    }
    EXPECT_NE(log.text().find("Oversized transient buffer allocated: 2 kB over 4 kB limit."), std::string::npos)
        << log.text();
}

} // namespace
