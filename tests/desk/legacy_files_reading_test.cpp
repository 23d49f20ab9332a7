// The files an earlier version left in the data folder (its item list, its master key)
// as something other than a plain file of a size that version could have written: the
// start neither waits on them nor takes what they produce, and treats them as files it
// cannot read.
#include "desk/sync_config.h"
#include "desk_test_support.h"
#include "support/pipe_feeder.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(DeskTest, LegacyListThatIsAPipeIsNeitherWaitedOnNorImported)
{
    const QString name = LocalDeskRepo::legacyListName();
    const QByteArray list = '[' + dumpJsonBytes(textItem(QStringLiteral("old"), 2, QStringLiteral("y")).toJson()) + ']';
    {
        const PipeFeeder feeder(path(name), list);
        LocalDeskRepo& d = loadDesk();
        EXPECT_FALSE(d.getByUid(QStringLiteral("old")));
        EXPECT_EQ(d.matchCount(), 0);
        // Left under its name, as a list that cannot be read is.
        EXPECT_TRUE(QFileInfo(path(name)).exists());
        EXPECT_FALSE(QFileInfo::exists(path(name + ".imported")));
    }

    // The same list as a plain file is imported.
    desk.reset();
    QFile::remove(path(name));
    writeFile(name, list);
    LocalDeskRepo& d = loadDesk();
    EXPECT_TRUE(d.getByUid(QStringLiteral("old")));
    EXPECT_TRUE(QFile::exists(path(name + ".imported")));
}

TEST_F(DeskTest, LegacyKeyFileIsTakenOnlyAsAPlainFileOfAKeysSize)
{
    const QByteArray key(32, '\x07');
    {
        const PipeFeeder feeder(path("key.bin"), key);
        EXPECT_EQ(readLegacyKeyFile(path("key.bin")), std::nullopt);
    }
    QFile::remove(path("key.bin"));

    // Far longer than any key: not read into memory at all.
    writeFile("key.bin", QByteArray(8 << 20, '\x07'));
    EXPECT_EQ(readLegacyKeyFile(path("key.bin")), std::nullopt);

    writeFile("key.bin", key);
    EXPECT_EQ(readLegacyKeyFile(path("key.bin")), key);
}
