// Pool growth of the descriptor allocator on a fake device: the dispatcher stubs script what the
// driver answers (lavapipe never runs out of pool memory) and record pool creation and destruction.
#include "backend/DescriptorAllocator.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;

// Hands out pools and sets numbered from 1 and answers allocations from a script (success once the
// script is used up).
struct FakeDevice {
    vk::Device device = test::fakeHandle<vk::Device>(0xde);
    vk::DescriptorSetLayout layout = test::fakeHandle<vk::DescriptorSetLayout>(0x1a);
    // Allocation answers, consumed one per allocation call. An empty script answers VK_SUCCESS.
    std::deque<VkResult> allocateResults;
    // Any other value fails every pool creation, and a failed creation does not count toward pool
    // numbers.
    VkResult createResult = VK_SUCCESS;

    // Pools in creation order; pool n has handle value n.
    std::vector<VkDescriptorPool> created;
    std::vector<VkDescriptorPool> destroyed;
    // The pool is recorded even when the scripted answer is a failure.
    std::vector<VkDescriptorPool> allocatedFrom; // the pool of every allocation call
    uintptr_t nextSet = 0x5000;

    // What the first pool was created with.
    std::optional<VkDescriptorPoolCreateInfo> poolInfo;
    // A copy of the first pool's size array, since the pointer in poolInfo dangles after the call.
    std::vector<VkDescriptorPoolSize> poolSizes;
    // Set only if the first struct in the pNext chain is the inline uniform block info.
    std::optional<VkDescriptorPoolInlineUniformBlockCreateInfo> inlineInfo;

    test::DispatcherStubs stubs;

    FakeDevice() {
        stubs.set<&Dispatcher::vkCreateDescriptorPool>([this](VkDevice owner, const VkDescriptorPoolCreateInfo* info,
                                                              const VkAllocationCallbacks*, VkDescriptorPool* pool) {
            EXPECT_EQ(owner, static_cast<VkDevice>(device));
            if (createResult != VK_SUCCESS) {
                return createResult;
            }
            // Only the first successful creation is captured; later pools are counted but not
            // inspected.
            if (!poolInfo) {
                poolInfo = *info;
                poolSizes.assign(info->pPoolSizes, info->pPoolSizes + info->poolSizeCount);
                const auto* next = static_cast<const VkBaseInStructure*>(info->pNext);
                if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO) {
                    inlineInfo = *reinterpret_cast<const VkDescriptorPoolInlineUniformBlockCreateInfo*>(next);
                }
            }
            *pool = test::fakeHandle<vk::DescriptorPool>(created.size() + 1);
            created.push_back(*pool);
            return VK_SUCCESS;
        });
        stubs.set<&Dispatcher::vkDestroyDescriptorPool>(
            [this](VkDevice owner, VkDescriptorPool pool, const VkAllocationCallbacks*) {
                EXPECT_EQ(owner, static_cast<VkDevice>(device));
                destroyed.push_back(pool);
            });
        stubs.set<&Dispatcher::vkAllocateDescriptorSets>(
            [this](VkDevice owner, const VkDescriptorSetAllocateInfo* info, VkDescriptorSet* sets) {
                EXPECT_EQ(owner, static_cast<VkDevice>(device));
                // The code under test must allocate exactly one set with the fake layout each
                // time.
                EXPECT_EQ(info->descriptorSetCount, 1u);
                EXPECT_EQ(info->pSetLayouts[0], static_cast<VkDescriptorSetLayout>(layout));
                allocatedFrom.push_back(info->descriptorPool);
                VkResult result = VK_SUCCESS;
                if (!allocateResults.empty()) {
                    result = allocateResults.front();
                    allocateResults.pop_front();
                }
                // A set handle is written only on success; set handles count up from nextSet.
                if (result == VK_SUCCESS) {
                    sets[0] = test::fakeHandle<vk::DescriptorSet>(nextSet++);
                }
                return result;
            });
    }

    // Rebuilds pool n's handle for expectations without touching created.
    VkDescriptorPool pool(size_t number) const { return test::fakeHandle<vk::DescriptorPool>(number); }
};

// The Vulkan result of the exception a call throws, with its text; nullopt when it returns.
template <typename Call>
std::optional<vk::Result> thrownResult(Call call, const std::string& expectedPrefix) {
    try {
        call();
    } catch (const vk::SystemError& error) {
        // The exception text must start with the name of the call that failed.
        EXPECT_TRUE(std::string(error.what()).starts_with(expectedPrefix)) << error.what();
        // Turns the error code back into the vk::Result it was built from.
        return static_cast<vk::Result>(error.code().value());
    }
    return std::nullopt;
}

TEST(DescriptorAllocatorTest, PoolHoldsThousandSetsOfEveryTypeAndInlineUniformBlocks) {
    FakeDevice fake;
    const DescriptorAllocator allocator(fake.device);
    // No pool is created before the first allocation.
    EXPECT_TRUE(fake.created.empty()) << "no pool before the first allocation";
    allocator.allocate(fake.layout);

    ASSERT_TRUE(fake.poolInfo);
    EXPECT_EQ(fake.poolInfo->flags, 0u) << "sets are never freed one by one";
    // The pool allows 1024 sets and holds 1024 descriptors of each of the six types.
    EXPECT_EQ(fake.poolInfo->maxSets, 1024u);
    const std::vector<std::pair<VkDescriptorType, uint32_t>> expectedSizes = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1024},  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1024},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024},  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1024},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},   {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 1024},
    };
    ASSERT_EQ(fake.poolSizes.size(), expectedSizes.size());
    for (size_t i = 0; i < expectedSizes.size(); ++i) {
        EXPECT_EQ(fake.poolSizes[i].type, expectedSizes[i].first) << i;
        EXPECT_EQ(fake.poolSizes[i].descriptorCount, expectedSizes[i].second) << i;
    }
    ASSERT_TRUE(fake.inlineInfo) << "inline-uniform-block info chained";
    EXPECT_EQ(fake.inlineInfo->maxInlineUniformBlockBindings, 1024u);
    // The inline uniform block info is the last struct in the chain.
    EXPECT_EQ(fake.inlineInfo->pNext, nullptr);
}

TEST(DescriptorAllocatorTest, GrowsOncePerFailedRequestAndResetDestroysEveryPool) {
    struct Case {
        const char* name;
        std::deque<VkResult> answers;
        std::vector<size_t> allocatedFrom; // pool numbers asked, in order
        std::optional<vk::Result> thrown;
    };
    // Out of pool memory or a fragmented pool makes the allocator create one new pool and retry
    // once there. A second such failure is thrown. Any other error is thrown straight away, with
    // no new pool.
    const std::vector<Case> cases = {
        {"fits", {VK_SUCCESS}, {1}, std::nullopt},
        {"out of pool memory once", {VK_ERROR_OUT_OF_POOL_MEMORY, VK_SUCCESS}, {1, 2}, std::nullopt},
        {"fragmented once", {VK_ERROR_FRAGMENTED_POOL, VK_SUCCESS}, {1, 2}, std::nullopt},
        {"out of pool memory twice", {VK_ERROR_OUT_OF_POOL_MEMORY, VK_ERROR_OUT_OF_POOL_MEMORY}, {1, 2},
         vk::Result::eErrorOutOfPoolMemory},
        {"out of pool memory, then fragmented", {VK_ERROR_OUT_OF_POOL_MEMORY, VK_ERROR_FRAGMENTED_POOL}, {1, 2},
         vk::Result::eErrorFragmentedPool},
        {"another error", {VK_ERROR_OUT_OF_HOST_MEMORY}, {1}, vk::Result::eErrorOutOfHostMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice fake;
        fake.allocateResults = c.answers;
        DescriptorAllocator allocator(fake.device);

        // When allocate returns, the set it hands back must be non-null.
        const auto thrown = thrownResult([&] { EXPECT_TRUE(allocator.allocate(fake.layout)); },
                                         "vk::Device::allocateDescriptorSets");
        EXPECT_EQ(thrown, c.thrown);
        std::vector<VkDescriptorPool> expectedAllocatedFrom;
        for (const size_t number : c.allocatedFrom) {
            expectedAllocatedFrom.push_back(fake.pool(number));
        }
        EXPECT_EQ(fake.allocatedFrom, expectedAllocatedFrom);
        // One pool is created for each pool an allocation was tried in.
        EXPECT_EQ(fake.created.size(), c.allocatedFrom.size());
        EXPECT_TRUE(fake.destroyed.empty()) << "an exhausted pool is kept until the reset";

        allocator.reset();
        // Sorted, because only the set of destroyed pools is checked here, not their order;
        // created is already ascending.
        std::sort(fake.destroyed.begin(), fake.destroyed.end());
        EXPECT_EQ(fake.destroyed, fake.created);

        // The next frame starts on exactly one fresh pool.
        fake.allocatedFrom.clear();
        allocator.allocate(fake.layout);
        // After reset a new pool is created rather than an old one being reused.
        ASSERT_EQ(fake.created.size(), c.allocatedFrom.size() + 1);
        EXPECT_EQ(fake.allocatedFrom, std::vector{fake.created.back()});
    }
}

TEST(DescriptorAllocatorTest, LaterRequestsUseTheNewPool) {
    FakeDevice fake;
    // The second request fails in pool 1 and is retried in pool 2. The third request then goes
    // straight to pool 2.
    fake.allocateResults = {VK_SUCCESS, VK_ERROR_OUT_OF_POOL_MEMORY};
    {
        const DescriptorAllocator allocator(fake.device);
        const vk::DescriptorSet first = allocator.allocate(fake.layout);
        const vk::DescriptorSet second = allocator.allocate(fake.layout);
        const vk::DescriptorSet third = allocator.allocate(fake.layout);
        EXPECT_NE(first, second);
        EXPECT_NE(second, third);
        EXPECT_EQ(fake.allocatedFrom, (std::vector{fake.pool(1), fake.pool(1), fake.pool(2), fake.pool(2)}));
        EXPECT_EQ(fake.created.size(), 2u);
    }
    // The destructor destroys the newer pool first.
    EXPECT_EQ(fake.destroyed, (std::vector{fake.pool(2), fake.pool(1)})) << "the destructor frees both";
}

TEST(DescriptorAllocatorTest, PoolCreationFailurePropagatesWithoutLeakingTheFullPool) {
    FakeDevice fake;
    DescriptorAllocator allocator(fake.device);
    // With creation failing, the first allocation throws before any allocation call is made.
    fake.createResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    EXPECT_EQ(thrownResult([&] { allocator.allocate(fake.layout); }, "vk::Device::createDescriptorPool"),
              vk::Result::eErrorOutOfDeviceMemory);
    EXPECT_TRUE(fake.allocatedFrom.empty());

    // A pool runs out and its successor cannot be created.
    fake.createResult = VK_SUCCESS;
    // This allocation gets pool 1, since the failed creation produced no handle.
    allocator.allocate(fake.layout);
    fake.allocateResults = {VK_ERROR_OUT_OF_POOL_MEMORY};
    fake.createResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    EXPECT_EQ(thrownResult([&] { allocator.allocate(fake.layout); }, "vk::Device::createDescriptorPool"),
              vk::Result::eErrorOutOfDeviceMemory);
    // Only pool 1 existed, so only it is destroyed.
    allocator.reset();
    EXPECT_EQ(fake.destroyed, std::vector{fake.pool(1)});

    // The allocator is usable again.
    fake.createResult = VK_SUCCESS;
    allocator.allocate(fake.layout);
    // The next pool is 2 because failed creations took no number.
    EXPECT_EQ(fake.allocatedFrom.back(), fake.pool(2));
}

TEST(DescriptorAllocatorTest, MoveTransfersPoolsAndAssignmentFreesTheTargetsFirst) {
    FakeDevice fake;
    {
        DescriptorAllocator a(fake.device);
        a.allocate(fake.layout); // pool 1
        DescriptorAllocator b(fake.device);
        b.allocate(fake.layout); // pool 2
        b = std::move(a);
        // Move assignment first destroys the target's own pool 2, then takes pool 1.
        EXPECT_EQ(fake.destroyed, std::vector{fake.pool(2)});
        DescriptorAllocator c(std::move(b));
        c.allocate(fake.layout);
        // The pool came along through both moves, so no new pool was needed.
        EXPECT_EQ(fake.allocatedFrom.back(), fake.pool(1));
        EXPECT_EQ(fake.created.size(), 2u);
    }
    EXPECT_EQ(fake.destroyed, (std::vector{fake.pool(2), fake.pool(1)})) << "each pool destroyed once";
}

TEST(DescriptorAllocatorTest, MovedFromAllocatorRefusesToAllocateAndHasNothingToReset) {
    FakeDevice fake;
    DescriptorAllocator source(fake.device);
    source.allocate(fake.layout);
    const DescriptorAllocator target(std::move(source));
    try {
        // A moved-from allocator throws std::logic_error rather than calling the device.
        source.allocate(fake.layout);
        FAIL() << "a moved-from allocator allocated";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DescriptorAllocator used after it was moved from");
    }
    source.reset();
    EXPECT_TRUE(fake.destroyed.empty()) << "the pool went with the move";
    // Only the source's first allocation ever reached the device.
    EXPECT_EQ(fake.allocatedFrom.size(), 1u);
}

} // namespace
