#include "support/DispatcherStubs.hpp"

#include <stdexcept>

namespace test {

namespace {

bool active = false;

} // namespace

DispatcherStubs::DispatcherStubs() : saved(VULKAN_HPP_DEFAULT_DISPATCHER) {
    // The slots are static per entry: two sets of stubs would overwrite each other's functions.
    if (active) {
        throw std::logic_error("DispatcherStubs already active");
    }
    active = true;
}

DispatcherStubs::~DispatcherStubs() {
    VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    for (const auto& clear : clearers) {
        clear();
    }
    active = false;
}

} // namespace test
