// The key and button state step, without GLFW: events between updates and the byte each update
// reports.
#include "backend/Input.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Event {
    int code;
    int action;
};

struct Case {
    const char* name;
    size_t size;                            // keys or mouse buttons
    std::vector<std::vector<Event>> frames; // events before each update
    std::vector<uint8_t> expected;          // the tracked byte after each update
};

constexpr int tracked = GLFW_KEY_P;
constexpr int press = GLFW_PRESS;
constexpr int release = GLFW_RELEASE;
constexpr int repeat = GLFW_REPEAT;

TEST(InputTest, KeyStateStepTable) {
    const std::vector<Case> cases = {
        {"press and release within one update", Input::keyCount, {{{tracked, press}, {tracked, release}}, {}}, {3, 0}},
        {"held over updates, then released", Input::keyCount, {{{tracked, press}}, {}, {}, {{tracked, release}}, {}},
         {6, 4, 4, 1, 0}},
        {"released and pressed again while held", Input::keyCount, {{{tracked, press}}, {{tracked, release}, {tracked, press}}, {}},
         {6, 7, 4}},
        {"repeat while held", Input::keyCount, {{{tracked, press}}, {{tracked, repeat}, {tracked, repeat}}, {{tracked, repeat}}},
         {6, 4, 4}},
        {"repeat without a press", Input::keyCount, {{{tracked, repeat}}}, {0}},
        {"key codes outside 0..348", Input::keyCount,
         {{{GLFW_KEY_UNKNOWN, press}, {Input::keyCount, press}, {-7, release}, {Input::keyCount + 1, release}}}, {0}},
        {"mouse button 7", Input::mouseButtonCount, {{{7, press}}, {{7, release}}}, {6, 1}},
        {"mouse buttons outside 0..7", Input::mouseButtonCount, {{{-1, press}, {Input::mouseButtonCount, press}}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = c.size == Input::keyCount ? tracked : 7;
        // One guard byte on each side catches a write just outside the array.
        std::vector<uint8_t> liveStorage(c.size + 2, 0);
        std::vector<uint8_t> frame(c.size, 0);
        const std::span<uint8_t> live(liveStorage.data() + 1, c.size);
        ASSERT_EQ(c.frames.size(), c.expected.size());
        for (size_t update = 0; update < c.frames.size(); ++update) {
            for (const Event& event : c.frames[update]) {
                Input::recordAction(live, event.code, event.action);
            }
            Input::latch(live, frame);
            for (size_t i = 0; i < frame.size(); ++i) {
                const uint8_t expected = static_cast<int>(i) == code ? c.expected[update] : 0;
                ASSERT_EQ(frame[i], expected) << "update " << update << ", code " << i;
            }
            // Only Down outlives the update in the live bytes.
            EXPECT_EQ(live[code], c.expected[update] & Input::Down) << "update " << update;
        }
        EXPECT_EQ(liveStorage.front(), 0);
        EXPECT_EQ(liveStorage.back(), 0);
    }
}

} // namespace
