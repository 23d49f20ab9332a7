// What the reader's threads free goes back to the system when the reader gives back its
// memory after its pause, also what lay at the heap's free end. glibc raises its
// thresholds once a block of megabytes was freed: later blocks of that size come from a
// heap and stay there when freed, which is what a broad query over a million items left.
#include "desk/store_reader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>

using namespace vemba;

namespace {

// Bytes the heaps hold from the system (blocks mapped on their own aside).
std::size_t heapBytes()
{
    return mallinfo2().arena;
}

TEST(StoreReaderHeap, WhatAnotherThreadFreedGoesBackAtTheRelease)
{
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    StoreReader::releaseHeap();
    const std::size_t before = heapBytes();
    std::thread([] {
        // Mapped on its own, and freed: the thresholds rise to its size.
        void* large = std::malloc(24 * kMiB);
        ASSERT_NE(large, nullptr);
        std::memset(large, 1, 24 * kMiB);
        std::free(large);
        // Now from a heap, which keeps it when freed.
        void* kept = std::malloc(16 * kMiB);
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 1, 16 * kMiB);
        std::free(kept);
    }).join();
    ASSERT_GE(heapBytes(), before + 12 * kMiB);

    StoreReader::releaseHeap();
    EXPECT_LT(heapBytes(), before + 4 * kMiB);
}

} // namespace
