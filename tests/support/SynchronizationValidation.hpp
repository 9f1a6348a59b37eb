#pragma once

#include <cstdlib>

namespace test {

// Asks the validation layer for synchronization checks, within and across submissions (the layer
// splits the list at ':'). The layer reads this when the process creates its instance, so it is
// called before that: ctest runs every test in a process of its own, and window scenarios in a
// death-test child.
inline void enableSynchronizationValidation() {
    ::setenv("VK_LAYER_ENABLES",
             "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT:"
             "VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT",
             1);
}

} // namespace test
