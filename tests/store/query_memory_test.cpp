// A ranked page over a prefix that matches every item holds no list of the matches at
// once: what the store allocates for it stays small however many items match, on one
// connection and split over helpers, while the page and the count stay the statement's.
// Every block this test program asks of operator new is watched for its size.
#include "store/store_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_largest{0};

void* watched(std::size_t size)
{
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    return std::malloc(size ? size : 1);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = watched(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return watched(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return watched(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr int kItems = 40'000;

TEST(QueryMemory, ARankedPageOverEveryItemHoldsNoListOfTheMatches)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    auto writer = VembaDb::open(path);
    {
        const char* const words[] = {"every", "email", "edit", "event", "entry", "export", "error", "estimate"};
        const char* const others[] = {"note", "task", "plan", "call", "memo", "list", "idea", "link"};
        QList<Vemba> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            // Texts of 1 to 40 words, 1 to 5 of them matching: the scores spread as in a
            // real store, where a few hundred at most score alike.
            const int length = 1 + i % 40;
            const int matching = std::min(length, 1 + (i / 40) % 5);
            QStringList text;
            for (int w = 0; w < length; ++w)
                text << QString::fromLatin1(w < matching ? words[(i + w) % std::size(words)]
                                                         : others[(i + w) % std::size(others)]);
            items << textItem(QStringLiteral("u%1").arg(i), 1'700'000'000 + i / 4, text.join(u' '));
        }
        writer->bulkLoad(items, nullptr);
    }
    // As the app's readers read: with the writer's view of the index.
    auto one = VembaDb::openReader(path);
    one->useIndexState(writer->indexState());
    auto split = splitReader(path, 2, writer.get());

    QStringList expected;
    for (VembaDb* store : {one.get(), split.get()}) {
        // Twice: the first read also makes the connections' copies of the row lengths.
        for (int pass = 0; pass < 2; ++pass) {
            g_largest = 0;
            const QueryWindowPage page =
                store->queryWindow(QStringLiteral("e"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
            const std::size_t largest = g_largest;
            EXPECT_EQ(page.count, kItems);
            ASSERT_EQ(page.items.size(), 50);
            if (expected.isEmpty())
                expected = uidsOf(page.items);
            EXPECT_EQ(uidsOf(page.items), expected);
            // The connections' copies of the row lengths take two bytes an item; a list
            // of the matches took eight bytes or more each.
            EXPECT_LE(largest, std::size_t(kItems) * 3) << "pass " << pass;
        }
    }
}

} // namespace
