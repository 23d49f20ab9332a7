// What the reader's threads free goes back to the system when the reader gives back its
// memory after its pause, also what lay at the heap's free end. glibc raises its
// thresholds once a block of megabytes was freed: later blocks of that size come from a
// heap and stay there when freed, which is what a broad query over a million items left.
#include "desk/store_reader.h"
#include "store/vemba_db.h"

#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mutex>
#include <thread>

using namespace vemba;

namespace {

// Bytes the heaps hold from the system (blocks mapped on their own aside).
std::size_t heapBytes()
{
    return mallinfo2().arena;
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Leaves 16 MiB free in the heap, as a broad query does.
void leaveFreedBlock()
{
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
}

TEST(StoreReaderHeap, WhatAnotherThreadFreedGoesBackAtTheRelease)
{
    StoreReader::releaseHeap();
    const std::size_t before = heapBytes();
    std::thread(leaveFreedBlock).join();
    ASSERT_GE(heapBytes(), before + 12 * kMiB);

    StoreReader::releaseHeap();
    EXPECT_LT(heapBytes(), before + 4 * kMiB);
}

// A reader over a store of its own that gives back its maps 1 ms after its last read and
// its heap `heapPause` after its last read for typing.
struct PausingReader {
    QTemporaryDir dir;
    QObject context;
    std::unique_ptr<StoreReader> reader;
    std::size_t before = 0;

    explicit PausingReader(std::chrono::milliseconds heapPause)
    {
        const QString path = dir.filePath(QStringLiteral("vembas.db"));
        VembaDb::open(path);
        reader = std::make_unique<StoreReader>(path, &context, std::chrono::milliseconds(1), heapPause);
        // The connections opened, and what that took from the heap counted in `before`.
        run(StoreReader::Lane::backlog, [] {});
        StoreReader::releaseHeap();
        before = heapBytes();
    }

    // Runs `work` in `lane` on the reader's thread and waits until it ran; answers the heap's
    // size right after it. A job of a background lane still under way when a later read
    // comes runs again behind it, after this has returned: it owns what it uses.
    std::size_t run(StoreReader::Lane lane, std::function<void()> work)
    {
        auto ran = std::make_shared<std::promise<std::size_t>>();
        auto answered = std::make_shared<std::once_flag>();
        std::future<std::size_t> heap = ran->get_future();
        reader->submit(lane, [work = std::move(work), ran, answered](VembaDb&) -> StoreReader::Continuation {
            work();
            std::call_once(*answered, [&] { ran->set_value(heapBytes()); });
            return {};
        });
        return heap.get();
    }

    // How long after `from` the heap was seen back within 4 MiB of `before`; nothing when it
    // was not within 10 s.
    std::optional<std::chrono::steady_clock::duration> givenBackAfter(std::chrono::steady_clock::time_point from) const
    {
        while (std::chrono::steady_clock::now() - from < std::chrono::seconds(10)) {
            if (heapBytes() < before + 4 * kMiB)
                return std::chrono::steady_clock::now() - from;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
};

TEST(StoreReaderHeap, AReadOtherThanTypingGivesTheHeapBackAtTheFirstPause)
{
    for (StoreReader::Lane lane : {StoreReader::Lane::window, StoreReader::Lane::rerank, StoreReader::Lane::backlog}) {
        SCOPED_TRACE(int(lane));
        // A typing pause longer than the machine has been up: it must not matter when
        // nothing was read for typing.
        PausingReader r(std::chrono::hours(24 * 365));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_GE(r.run(lane, leaveFreedBlock), r.before + 12 * kMiB);
        EXPECT_TRUE(r.givenBackAfter(start));
    }
}

TEST(StoreReaderHeap, TypingHoldsTheHeapUntilTheLongerPause)
{
    for (StoreReader::Lane lane : {StoreReader::Lane::ahead, StoreReader::Lane::rerankAhead}) {
        SCOPED_TRACE(int(lane));
        PausingReader r(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_GE(r.run(lane, leaveFreedBlock), r.before + 12 * kMiB);
        // The maps went 1 ms after the read; the heap never before the 300 ms were out.
        const auto after = r.givenBackAfter(start);
        ASSERT_TRUE(after);
        EXPECT_GE(*after, std::chrono::milliseconds(300));
    }
}

} // namespace
