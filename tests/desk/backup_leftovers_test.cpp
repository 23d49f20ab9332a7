// A backup the app was killed in the middle of leaves its partial file in the backup
// folder. A later run removes such a file once nothing has written to it for a day, and
// leaves one that may still be growing (another device sharing the folder) and every
// file that is not a partial backup.
#include "backup_test_support.h"

#include <QDateTime>

using namespace vemba;
using namespace vemba::testing;

TEST_F(BackupTest, ARunRemovesPartialFilesOfBackupsThatDiedADayAgoOrMore)
{
    LocalDeskRepo& d = startBacked();
    seedThree();
    ASSERT_EQ(d.setupBackup(folder(), pass), std::nullopt);
    const QString dead = ".vemba-backup-" + uuidV4() + ".part";
    const QString growing = ".vemba-backup-" + uuidV4() + ".part";
    struct Left {
        QString name;
        qint64 ageSecs;
        bool stays;
    };
    const QList<Left> left{
        {dead, 2 * 86'400, false},
        {growing, 3'600, true},
        {".vemba-backup-notes.part", 30 * 86'400, true},
        {"vemba-backup-" + uuidV4() + ".part", 30 * 86'400, true},
        {"holiday.part", 30 * 86'400, true},
    };
    for (const Left& l : left) {
        QFile f(folder() + "/" + l.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 's'));
        ASSERT_TRUE(f.flush()); // or the close would write, and stamp the file now
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(nowSecs() - l.ageSecs),
                                  QFileDevice::FileModificationTime));
    }

    advanceSecs(60);
    ASSERT_EQ(d.runBackupNow(), std::nullopt);

    const QStringList files = filesIn(folder());
    for (const Left& l : left)
        EXPECT_EQ(files.contains(l.name), l.stays) << l.name.toStdString();
    EXPECT_EQ(files.filter(QStringLiteral(".vembavault")).size(), 2) << files.join(", ").toStdString();
}
