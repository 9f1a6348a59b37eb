/*
 * Tests two free functions of the depth prepass renderer. cullingMatrix keeps a matrix in an
 * optional while paused and returns it in place of the live one. depthCopyResolveMode picks a
 * depth resolve mode from the modes the device supports.
 */
#include "renderer/DepthPrepassRenderer.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(DepthPrepassRendererTest, PausedCullingKeepsTheFrustumOfItsFirstFrame) {
    // One frame per row, each with a new camera matrix.
    const struct {
        bool pause;
        float expectedFrame; // the frame whose matrix is culled with
        bool frozenAfter;
    } frames[] = {{false, 0, false}, {true, 1, true}, {true, 1, true}, {false, 3, false}, {true, 4, true},
                  {true, 4, true}};
    // Carries the held matrix from frame to frame. Pausing at frame 1 stores that frame's matrix,
    // frame 2 still gets it, and unpausing at frame 3 clears it.
    std::optional<glm::mat4> frozen;
    for (int frame = 0; frame < int(std::size(frames)); ++frame) {
        // The diagonal of each frame's matrix holds its frame number, so the expected frame is
        // easy to compare.
        const glm::mat4 live{static_cast<float>(frame)};
        EXPECT_EQ(cullingMatrix(frozen, frames[frame].pause, live), glm::mat4(frames[frame].expectedFrame))
            << "frame " << frame;
        EXPECT_EQ(frozen.has_value(), frames[frame].frozenAfter) << "frame " << frame;
    }
}

TEST(DepthPrepassRendererTest, DepthCopyResolvesToTheNearestSampleWhereSupported) {
    using Mode = vk::ResolveModeFlagBits;
    // eMax is chosen wherever it is supported, even next to eMin and eAverage. Otherwise
    // eSampleZero is chosen.
    const struct {
        vk::ResolveModeFlags supported;
        Mode expected;
    } cases[] = {
        {Mode::eSampleZero | Mode::eAverage, Mode::eSampleZero}, // lavapipe
        {Mode::eSampleZero | Mode::eMax, Mode::eMax},
        {Mode::eSampleZero | Mode::eMin | Mode::eMax | Mode::eAverage, Mode::eMax},
        {Mode::eSampleZero, Mode::eSampleZero},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(depthCopyResolveMode(c.supported), c.expected) << vk::to_string(c.supported);
    }
}

} // namespace
