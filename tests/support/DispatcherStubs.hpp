#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace test {

namespace detail {

// One static slot per dispatcher entry: the plain function that goes into the dispatcher forwards to
// the test's std::function, so stubs can capture state.
template <auto Entry, typename Pfn>
struct Trampoline;

template <auto Entry, typename Result, typename... Args>
struct Trampoline<Entry, Result(VKAPI_PTR*)(Args...)> {
    static inline std::function<Result(Args...)> target;
    static Result VKAPI_CALL call(Args... args) { return target(args...); }
};

} // namespace detail

// Replaces entries of Vulkan-Hpp's global dispatcher with test functions while it lives, so that
// production code runs against fake handles without a device; the whole dispatcher comes back on
// destruction. Entries that are not replaced keep their value (null in CPU tests). One at a time.
//
//   test::DispatcherStubs stubs;
//   stubs.set<&vk::DispatchLoaderDynamic::vkDestroyDescriptorPool>(
//       [&](VkDevice, VkDescriptorPool pool, const VkAllocationCallbacks*) { destroyed.push_back(pool); });
class DispatcherStubs {
public:
    DispatcherStubs();
    ~DispatcherStubs();

    DispatcherStubs(const DispatcherStubs&) = delete;
    DispatcherStubs& operator=(const DispatcherStubs&) = delete;

    template <auto Entry, typename Function>
    void set(Function function) {
        using Pfn = std::remove_cvref_t<decltype(std::declval<vk::DispatchLoaderDynamic&>().*Entry)>;
        using Slot = detail::Trampoline<Entry, Pfn>;
        Slot::target = std::move(function);
        VULKAN_HPP_DEFAULT_DISPATCHER.*Entry = &Slot::call;
        clearers.push_back([] { Slot::target = nullptr; });
    }

private:
    vk::DispatchLoaderDynamic saved;
    std::vector<std::function<void()>> clearers;
};

// A non-null handle of any Vulkan-Hpp type that no driver ever sees: distinct values tell objects apart.
template <typename Handle>
Handle fakeHandle(uintptr_t value) {
    return Handle(reinterpret_cast<typename Handle::CType>(value));
}

// The raw value of a handle, for comparing with what stubs receive.
template <typename Handle>
uintptr_t handleValue(Handle handle) {
    return reinterpret_cast<uintptr_t>(static_cast<typename Handle::CType>(handle));
}

} // namespace test
