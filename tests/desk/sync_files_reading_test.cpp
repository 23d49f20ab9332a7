// The sync files of the data folder as something other than a plain file: a pipe in the
// place of the cursors, the connection or the list of uploaded blobs is not waited on,
// and nothing written into it is taken.
#include "desk/sync_config.h"
#include "desk_test_support.h"
#include "support/pipe_feeder.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(DeskTest, SyncFilesThatAreNotPlainFilesAreNotReadOrWaitedOn)
{
    LocalDeskRepo& d = loadDesk();
    {
        const PipeFeeder feeder(path("cursor.txt"), "99,98,97,96");
        d.syncPart().loadCursors();
        EXPECT_EQ(d.syncPart().cursors().items, 0);
        EXPECT_EQ(d.syncPart().cursors().tombstones, 0);
    }
    {
        const QString key = QStringLiteral("5a1e4f0e-1111-4222-8333-944455556666");
        const PipeFeeder feeder(path("uploaded.json"), "[\"" + key.toUtf8() + "\"]");
        d.syncPart().loadUploaded();
        EXPECT_FALSE(d.syncPart().uploadedBlobKeys().contains(key));
    }
    {
        const PipeFeeder feeder(path("config.json"), R"({"url":"http://127.0.0.1:9","mode":"selfhost"})");
        EXPECT_FALSE(SyncConfig::read(path("config.json")));
    }

    // The same files as plain files are read.
    QFile::remove(path("cursor.txt"));
    writeFile("cursor.txt", "99,98,97,96");
    d.syncPart().loadCursors();
    EXPECT_EQ(d.syncPart().cursors().items, 99);
    QFile::remove(path("config.json"));
    writeFile("config.json", R"({"url":"http://127.0.0.1:9","mode":"selfhost"})");
    const std::optional<SyncConfig> config = SyncConfig::read(path("config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->url, QStringLiteral("http://127.0.0.1:9"));
}
