/*
 * Checks RingBuffer through its public fields and calls. A ring that was never created has index
 * -1 and count 3 but holds no items. create calls the factory once for each slot number, in order,
 * and restarts index at 0. advance steps index forward and wraps it to 0. current and at reach
 * items only through a bounds-checked lookup that throws std::out_of_range. Recreating destroys
 * the old items before the new ones take over.
 */
#include "renderer/RingBuffer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Passes only if the call throws std::out_of_range with exactly this message. A normal return
// fails the test, and any other exception type escapes to gtest.
void expectOutOfRange(const std::function<void()>& call) {
    try {
        call();
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid vector subscript");
    }
}

TEST(RingBufferTest, NeverCreatedRingHasNoCurrentItem) {
    RingBuffer<int> ring;
    EXPECT_FALSE(ring.isCreated());
    EXPECT_EQ(ring.index, -1);
    EXPECT_EQ(ring.count, 3u);
    // Index -1 selects nothing in the empty items vector, so current throws rather than returning
    // a value.
    expectOutOfRange([&] { ring.current(); });
    // The first advance of a never-created ring lands on 0, still outside the empty vector.
    ring.advance();
    EXPECT_EQ(ring.index, 0);
    expectOutOfRange([&] { ring.current(); });
}

TEST(RingBufferTest, CreateFillsInFactoryOrderAndAdvanceWraps) {
    RingBuffer<std::string> ring;
    std::vector<uint64_t> calls;
    ring.create(2, [&](uint64_t i) {
        calls.push_back(i);
        return "item " + std::to_string(i);
    });
    EXPECT_EQ(calls, (std::vector<uint64_t>{0, 1}));
    EXPECT_TRUE(ring.isCreated());
    EXPECT_EQ(ring.count, 2u);
    // Frame slots as the frame loop sees them: the first frame after creation uses item 1.
    std::vector<std::string> seen;
    // Index is 0 after create with count 2, so advance visits 1, 0, 1, 0.
    for (int frame = 0; frame < 4; ++frame) {
        ring.advance();
        seen.push_back(ring.current());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"item 1", "item 0", "item 1", "item 0"}));
}

TEST(RingBufferTest, RecreateDestroysOldItemsInOrderAndRestartsAtZero) {
    std::vector<int> destroyed;
    struct Tracked {
        Tracked(int id, std::vector<int>* log) : id(id), log(log) {}
        // Clearing the source's log means only the last owner of an id records its destruction, so
        // moves made while filling the vector log nothing.
        Tracked(Tracked&& other) noexcept : id(other.id), log(other.log) { other.log = nullptr; }
        ~Tracked() {
            if (log != nullptr) {
                log->push_back(id);
            }
        }
        int id;
        std::vector<int>* log;
    };
    RingBuffer<Tracked> ring;
    ring.create(3, [&](uint64_t i) { return Tracked(static_cast<int>(i), &destroyed); });
    // Two advances take index to 2, the last of three slots, so the test shows recreation
    // resetting a non-zero index.
    ring.advance();
    ring.advance();
    EXPECT_EQ(ring.current().id, 2);
    ring.create(4, [&](uint64_t i) { return Tracked(10 + static_cast<int>(i), &destroyed); });
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ring.index, 0);
    EXPECT_EQ(ring.current().id, 10);
    EXPECT_EQ(ring.items.size(), 4u);
}

TEST(RingBufferTest, AtChecksBothEnds) {
    RingBuffer<std::unique_ptr<int>> ring;
    ring.create(4, [](uint64_t i) { return std::make_unique<int>(static_cast<int>(i)); });
    EXPECT_EQ(*ring.at(3), 3);
    // -1 falls below zero, 4 is one past the last slot, and 99 is far past it.
    for (const int64_t index : {int64_t{-1}, int64_t{4}, int64_t{99}}) {
        SCOPED_TRACE(index);
        expectOutOfRange([&] { ring.at(index); });
    }
}

TEST(RingBufferTest, EmptyRingStaysPutAndHasNoCurrentItem) {
    RingBuffer<int> ring;
    // With no items, advance leaves index at 0, and 0 still selects nothing.
    ring.create(0, [](uint64_t) { return 0; });
    ring.advance();
    EXPECT_EQ(ring.index, 0);
    expectOutOfRange([&] { ring.current(); });
}

} // namespace
