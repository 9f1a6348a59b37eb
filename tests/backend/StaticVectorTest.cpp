/*
 * Checks a fixed-capacity vector: inserting past its capacity, or building it from a longer
 * initializer list, throws std::out_of_range with a set message, and copies change apart from
 * their source.
 */
#include "backend/StaticVector.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(StaticVectorTest, FillsToCapacityThenThrows) {
    static_vector<int, 4> values{1, 2, 3};
    values.push_back(4);
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.back(), 4);
    try {
        values.push_back(5);
        FAIL() << "push beyond capacity";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "static_vector capacity exceeded");
    }
    // After the failed push_back, emplace_back is refused too and the size stays at 4, so a
    // rejected insert changes nothing.
    EXPECT_THROW(values.emplace_back(5), std::out_of_range);
    EXPECT_EQ(values.size(), 4u);
}

TEST(StaticVectorTest, TooLongInitializerListThrows) {
    try {
        static_vector<int, 2> values{1, 2, 3};
        FAIL() << "built with " << values.size();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Initializer list too large");
    }
}

TEST(StaticVectorTest, StorageIsInlineFollowedByCountAndCopiesAreIndependent) {
    // With 8 uint32_t this is 32 + 8 = 40 bytes: the elements inline, then a 64-bit count, with no
    // room for a pointer.
    static_assert(sizeof(static_vector<uint32_t, 8>) == 8 * sizeof(uint32_t) + sizeof(uint64_t));
    static_vector<int, 8> a{1, 2};
    auto b = a;
    b.push_back(3);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_FALSE(a == b);
    b.pop_back();
    EXPECT_TRUE(a == b);
}

} // namespace
