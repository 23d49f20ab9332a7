/*
 * Runs one test body against two repositories, so that both are held to the same behaviour. A test
 * calls make() once with its items, works through the returned VembaRepo, and reads the outcome
 * back with stored() or storedAll(). Both repositories share the fake platform and the manual
 * clock, so time moves only when a test moves it.
 */
#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "model/memory_repo.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace vemba::testing {

enum class RepoKind { memory, desk };

inline std::string repoName(const ::testing::TestParamInfo<RepoKind>& info)
{
    return info.param == RepoKind::memory ? "memory" : "desk";
}

inline Vemba textVemba(const QString& uid, const QString& content, const QStringList& tags = {})
{
    Vemba v;
    v.uid = uid;
    // These are seconds, whereas the fixture's clock counts milliseconds: the items are 10,000
    // seconds older than its start.
    v.createdAt = v.updatedAt = 1'699'990'000;
    v.content = v.preview = content;
    v.byteSize = content.toUtf8().size();
    v.tags = tags;
    return v;
}

// The in-memory repository or the desk controller on a fresh temporary store, seeded
// with the same items, on virtual time.
class RepoTest : public ::testing::TestWithParam<RepoKind> {
  protected:
    VembaRepo& make(const QList<Vemba>& items)
    {
        if (GetParam() == RepoKind::memory) {
            auto memory = std::make_unique<MemoryRepo>(&platform, clock);
            memory->setItems(items);
            repo = std::move(memory);
        }
        else {
            {
                // The inner block closes this handle before the desk repository opens the same
                // folder, so the seed is already in the file when load() runs.
                auto db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
                for (const Vemba& v : items)
                    db->upsert(v);
            }
            auto desk = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
            desk->load();
            repo = std::move(desk);
        }
        return *repo;
    }
    // The item as the repository now holds it.
    std::optional<Vemba> stored(const QString& uid)
    {
        if (auto* memory = dynamic_cast<MemoryRepo*>(repo.get())) {
            for (const Vemba& v : memory->all())
                if (v.uid == uid)
                    return v;
            return std::nullopt;
        }
        // Reads through a second handle on the file, so a change the desk holds only in memory
        // does not show up here.
        return VembaDb::open(dir.filePath(QStringLiteral("vembas.db")))->getByUid(uid);
    }
    QList<Vemba> storedAll()
    {
        if (auto* memory = dynamic_cast<MemoryRepo*>(repo.get()))
            return memory->all();
        // For the desk this replaces the query the test had set, and it stays replaced afterwards.
        repo->setQuery(QString(), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
        return repo->visible();
    }

    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    // Declared last and so destroyed first, while the platform, clock, scheduler and folder it was
    // built on still exist.
    std::unique_ptr<VembaRepo> repo;
};

} // namespace vemba::testing
