// The per-frame uploads of transforms and lights on lavapipe, with synchronization validation on: what
// lands where in the scene's buffers, read back byte for byte, and that the shaders reading them
// after the copy wait for it.
#include "backend/Buffer.hpp"
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/RenderSystem.hpp"
#include "scene/Scene.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct ReaderLayout : DescriptorSetLayout {
    // Binding 0 is the buffer being read and binding 1 receives the sum, both for compute.
    explicit ReaderLayout(vk::Device device) {
        create<vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer>(
            device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute}, {1, 1, vk::ShaderStageFlagBits::eCompute});
    }
};

// A compute shader that adds up the words of a buffer, as a pass that reads the uploaded records.
class WordSum {
public:
    // The shader is written to a temporary directory and loaded from there. A single invocation
    // adds the words in uint arithmetic, which wraps modulo 2^32 as wordSum does.
    explicit WordSum(test::GpuTestContext& gpu)
        : gpu(gpu), layout(gpu.device()),
          shader(ShaderLoader().load(gpu.device(), directory.write("sum.comp", R"(#version 460
layout(local_size_x = 1) in;
layout(push_constant) uniform Push { uint count; } push;
layout(set = 0, binding = 0) readonly buffer Records { uint words[]; };
layout(set = 0, binding = 1) buffer Sum { uint sum; };
void main() {
    uint total = 0;
    for (uint i = 0; i < push.count; ++i) {
        total += words[i];
    }
    sum = total;
}
)"))),
          descriptors(gpu.device()),
          result(gpu.allocator(), {sizeof(uint32_t),
                                   vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc,
                                   {}, vma::MemoryUsage::eAuto, {}, {}, {}}) {
        ComputePipelineConfig config;
        config.descriptorSetLayouts = {*layout.layout};
        config.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, sizeof(uint32_t)}};
        pipeline = createComputePipeline(gpu.device(), config, {shader.name, shader.stage, *shader.module}, {});
    }

    // Records the sum of the buffer's words right after what was recorded before.
    void record(vk::CommandBuffer cmd, const BufferBase& records) {
        // A fresh set is allocated on each call, so records made in the same or earlier command
        // buffers keep their own bindings.
        const vk::DescriptorSet set = descriptors.allocate(*layout.layout);
        const vk::DescriptorBufferInfo input(records.getBuffer(), 0, VK_WHOLE_SIZE);
        const vk::DescriptorBufferInfo output(result.getBuffer(), 0, VK_WHOLE_SIZE);
        gpu.device().updateDescriptorSets(
            {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eStorageBuffer, {}, input),
             vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageBuffer, {}, output)},
            {});
        // The word count rounds down, so a trailing part of a word is not read.
        const auto count = static_cast<uint32_t>(records.size / sizeof(uint32_t));
        // No barrier is placed on the records buffer here. The upload under test must itself make
        // its copy visible to this compute read, and synchronization validation reports it if not.
        result.barrier(cmd, BufferResourceState::ComputeStorageWrite);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
        cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(count), &count);
        // One workgroup of one invocation does the whole sum.
        cmd.dispatch(1, 1, 1);
    }

    // Read back after the commands have finished.
    uint32_t value() const { return gpu.readbackValues<uint32_t>(result.getBuffer(), 1).front(); }

private:
    test::GpuTestContext& gpu;
    test::TemporaryDirectory directory;
    ReaderLayout layout;
    ShaderModule shader;
    DescriptorAllocator descriptors;
    Buffer result;
    ComputePipeline pipeline;
};

// Sums whole 4-byte words with uint32 wraparound, mirroring the shader so the two values can be
// compared exactly.
uint32_t wordSum(const std::vector<std::byte>& bytes) {
    uint32_t total = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + i, 4);
        total += word;
    }
    return total;
}

template <typename T>
std::vector<std::byte> bytesOf(std::span<const T> values) {
    // Compares raw object bytes, so readback must match the records byte for byte.
    const auto bytes = std::as_bytes(values);
    return {bytes.begin(), bytes.end()};
}

class RenderSystemUploadsGpuTest : public test::DebugModeGpuTest {
protected:
    // A scene buffer as the loader leaves it: storage, filled by a transfer.
    Buffer sceneBuffer(vk::DeviceSize size, const std::vector<std::byte>& contents) {
        Buffer buffer(gpu.allocator(),
                      {size,
                       vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst |
                           vk::BufferUsageFlagBits::eTransferSrc,
                       {}, vma::MemoryUsage::eAuto, {}, {}, {}});
        gpu.upload(buffer.getBuffer(), contents.data(), size);
        // Tells the upload code that the last access was this transfer write, so its first barrier
        // starts from there.
        buffer.state = BufferResourceState::TransferWrite;
        return buffer;
    }

    std::vector<std::byte> contents(const BufferBase& buffer) const {
        return gpu.readback(buffer.getBuffer(), buffer.size);
    }
};

std::vector<glm::mat4> transforms(std::size_t count, float seed) {
    std::vector<glm::mat4> matrices;
    for (std::size_t i = 0; i < count; ++i) {
        // Each seed gives different matrices, so the rows of one case can be told apart from the
        // previous one's.
        const float n = seed + static_cast<float>(i);
        matrices.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(n, -n, 2.0f * n)) *
                           glm::rotate(glm::mat4(1.0f), 0.1f * n, glm::vec3(0.0f, 1.0f, 0.0f)));
    }
    return matrices;
}

std::vector<scene::UberLight> lightRecords(std::size_t count, float seed) {
    std::vector<scene::UberLight> lights(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float n = seed + static_cast<float>(i);
        lights[i].position = glm::vec3(n, 0.5f * n, -n);
        lights[i].radius = n;
        lights[i].color = glm::vec3(0.1f * n, 1.0f, 2.0f);
        // Alternates cone scales of 0 and 4, so both values are exercised.
        lights[i].coneScale = i % 3 == 0 ? 0.0f : 4.0f;
        lights[i].octDirection = glm::vec2(0.25f, 0.75f);
        lights[i].k = 0.05f;
        lights[i].coneOffset = -n;
    }
    return lights;
}

// One upload of `count` records, of which `copied` fit.
struct UploadCase {
    const char* what;
    std::size_t count;
    std::size_t copied;
};

TEST_F(RenderSystemUploadsGpuTest, TransformsFillTheLastRowsBeforeAnyShaderReadsThem) {
    constexpr std::size_t rows = 40;
    const std::vector<glm::mat4> loaded = transforms(rows, 1000.0f);
    Buffer instances = sceneBuffer(rows * sizeof(glm::mat4), bytesOf(std::span<const glm::mat4>(loaded)));
    Buffer staging;
    WordSum reader(gpu);

    // Transforms land in the last rows: with 40 rows, 12 go to rows 28 to 39. For 45 transforms,
    // the last 40 of them are copied.
    const UploadCase cases[] = {
        {"twelve animated objects: rows 28 to 39", 12, 12},
        {"the same count again", 12, 12},
        {"all rows", rows, rows},
        {"more than the buffer holds: the last of them", rows + 5, rows},
    };
    std::vector<glm::mat4> expected = loaded;
    vk::DeviceSize largest = 0;
    float seed = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<glm::mat4> animated = transforms(c.count, seed += 100.0f);
        std::size_t copied = 0;
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            copied = recordInstanceTransformUpload(cmd, gpu.allocator(), staging, instances, animated);
            reader.record(cmd, instances); // culling reads them at once, with nothing else between
        });
        EXPECT_EQ(copied, c.copied);
        // Updates the expectation the same way: the last copied transforms replace the last copied
        // rows, and earlier rows keep their previous contents.
        std::copy(animated.end() - static_cast<std::ptrdiff_t>(c.copied), animated.end(),
                  expected.end() - static_cast<std::ptrdiff_t>(c.copied));
        const std::vector<std::byte> now = contents(instances);
        EXPECT_EQ(now, bytesOf(std::span<const glm::mat4>(expected)));
        EXPECT_EQ(reader.value(), wordSum(now)) << "the shader saw the new rows";
        largest = std::max<vk::DeviceSize>(largest, c.copied * sizeof(glm::mat4));
        // Staging grows to the largest upload so far, 12 * 64 = 768 bytes and then 40 * 64 = 2560
        // bytes, and is never reallocated smaller.
        EXPECT_EQ(staging.size, largest) << "grown to fit, never shrunk";
    }
    EXPECT_EQ(gpu.validationMessageCount(), 0u);
}

TEST_F(RenderSystemUploadsGpuTest, StagingBufferIsReusedUntilTooSmall) {
    Buffer instances = sceneBuffer(40 * sizeof(glm::mat4), std::vector<std::byte>(40 * sizeof(glm::mat4)));
    Buffer staging;
    const auto upload = [&](std::size_t count) {
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            recordInstanceTransformUpload(cmd, gpu.allocator(), staging, instances, transforms(count, 1.0f));
        });
        return staging.getBuffer();
    };
    // The first upload allocates exactly 12 * 64 bytes. Later uploads of 12 and 5 reuse that same
    // buffer, and 13 forces a new one of 13 * 64 bytes.
    const vk::Buffer first = upload(12);
    EXPECT_EQ(staging.size, 12 * sizeof(glm::mat4)) << "exactly the bytes needed";
    EXPECT_NE(staging.mapped, nullptr);
    EXPECT_EQ(upload(12), first);
    EXPECT_EQ(upload(5), first);
    EXPECT_EQ(staging.size, 12 * sizeof(glm::mat4));
    EXPECT_NE(upload(13), first);
    EXPECT_EQ(staging.size, 13 * sizeof(glm::mat4));
    EXPECT_EQ(gpu.validationMessageCount(), 0u);
}

TEST_F(RenderSystemUploadsGpuTest, LightRecordsRoundTripAndShadersSeeThem) {
    // Three lights plus the spare records fill the buffer.
    constexpr std::size_t records = 3 + scene::kSpareLights;
    const std::vector<scene::UberLight> loaded = lightRecords(records, 5000.0f);
    Buffer lights = sceneBuffer(records * sizeof(scene::UberLight), bytesOf(std::span<const scene::UberLight>(loaded)));
    Buffer staging;
    WordSum reader(gpu);

    const UploadCase cases[] = {
        {"every record", records, records},
        {"every record, moved", records, records},
        {"more records than the buffer holds: the first of them", records + 7, records},
    };
    float seed = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<scene::UberLight> updated = lightRecords(c.count, seed += 10.0f);
        std::size_t copied = 0;
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            copied = recordLightUpload(cmd, gpu.allocator(), staging, lights, updated);
            reader.record(cmd, lights);
        });
        EXPECT_EQ(copied, c.copied);
        const std::vector<std::byte> now = contents(lights);
        // Lights are written from the start of the buffer, unlike transforms, so the overflowing
        // case keeps the first records, not the last.
        EXPECT_EQ(now, bytesOf(std::span<const scene::UberLight>(updated).first(c.copied)));
        EXPECT_EQ(reader.value(), wordSum(now)) << "the shader saw the new records";
    }
    EXPECT_EQ(gpu.validationMessageCount(), 0u);
}

TEST_F(RenderSystemUploadsGpuTest, EmptyListsRecordNothing) {
    Buffer instances = sceneBuffer(4 * sizeof(glm::mat4), std::vector<std::byte>(4 * sizeof(glm::mat4)));
    Buffer lights = sceneBuffer(4 * sizeof(scene::UberLight), std::vector<std::byte>(4 * sizeof(scene::UberLight)));
    Buffer staging;
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        EXPECT_EQ(recordInstanceTransformUpload(cmd, gpu.allocator(), staging, instances, {}), 0u);
        EXPECT_EQ(recordLightUpload(cmd, gpu.allocator(), staging, lights, {}), 0u);
    });
    // An empty list returns 0 before touching anything: the buffer's state stays as the transfer
    // left it, and no staging buffer is made.
    EXPECT_EQ(instances.state, BufferResourceState::TransferWrite) << "no barrier";
    EXPECT_EQ(lights.state, BufferResourceState::TransferWrite) << "no barrier";
    EXPECT_FALSE(staging.isValid()) << "no staging buffer";
    EXPECT_EQ(gpu.validationMessageCount(), 0u);
}

} // namespace
