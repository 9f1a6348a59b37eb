/*
 * Reduces a list of queue families to the distinct ones that can share a resource concurrently, or
 * to none for exclusive use.
 */
#include "backend/ResourceState.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

static_vector<uint32_t, 4> sharingQueueFamilies(const static_vector<uint32_t, 4>& queueFamilies) {
    static_vector<uint32_t, 4> distinct;
    for (const uint32_t family : queueFamilies) {
        if (std::find(distinct.begin(), distinct.end(), family) == distinct.end()) {
            distinct.push_back(family);
        }
    }
    // For example, {0, 2, 0} keeps {0, 2}, while {1, 1} leaves {1}, which is cleared. An empty
    // input is cleared too but not logged, and the static flag limits the warning to the first
    // call that falls back.
    if (distinct.size() < 2) {
        static bool logged = false;
        if (!distinct.empty() && !logged) {
            logged = true;
            logging::warn(fmt::format("Queue families {} hold fewer than two distinct families: using exclusive sharing",
                                      queueFamilies));
        }
        distinct.clear();
    }
    return distinct;
}
