/*
 * Checks where the data and log folders are placed and what asking for them does on disk.
 * appDataPath and logsPath are compared as paths alone, while appDataDir and crashLogDir are also
 * checked for the folders they leave behind, including the move of a ~/vemba folder. The
 * environment is passed in as a value, so the disk tests can put HOME in a temporary folder.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Starts from an empty environment, so nothing of the real process shows through and a case
// without HOME truly has none.
QProcessEnvironment env(std::initializer_list<std::pair<const char*, QString>> values)
{
    QProcessEnvironment e;
    for (const auto& [k, v] : values)
        e.insert(QString::fromLatin1(k), v);
    return e;
}

// Makes the parent folders first, since QFile::open does not create them. A failed ASSERT_TRUE
// leaves this helper only; the calling test goes on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(Paths, DataFolderLocation)
{
    struct Case {
        const char* what;
        QProcessEnvironment env;
        QString expected;
    };
    // The cases fix the precedence: a non-empty VEMBA_DATA_DIR is used as it is, then an absolute
    // XDG_DATA_HOME with /vemba added, then the default below HOME, with "." standing in for a
    // missing HOME.
    const Case cases[] = {
        {"override", env({{"VEMBA_DATA_DIR", "/data/v"}, {"HOME", "/home/u"}}), "/data/v"},
        {"empty override is ignored", env({{"VEMBA_DATA_DIR", ""}, {"HOME", "/home/u"}}), "/home/u/.local/share/vemba"},
        {"XDG data home", env({{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/u"}}), "/x/share/vemba"},
        {"relative XDG data home is ignored", env({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}),
         "/home/u/.local/share/vemba"},
        {"no HOME", env({}), "./.local/share/vemba"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appDataPath(c.env), c.expected) << c.what;
        EXPECT_EQ(logsPath(c.env), c.expected + "/logs") << c.what;
    }
}

TEST(Paths, DataFolderIsCreatedPrivateWithItsParents)
{
    QTemporaryDir tmp;
    const auto e = env({{"HOME", tmp.path()}});
    const QString dir = appDataDir(e);
    EXPECT_EQ(dir, tmp.path() + "/.local/share/vemba");
    ASSERT_TRUE(QFileInfo(dir).isDir());
    const QFile::Permissions perms = QFile::permissions(dir);
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                          QFile::WriteOther | QFile::ExeOther));
    EXPECT_EQ(crashLogDir(e), dir + "/logs");
    EXPECT_TRUE(QFileInfo(dir + "/logs").isDir());
}

TEST(Paths, LegacyFolderMovesOnlyWhenItHoldsDataAndIsNoCheckout)
{
    struct Case {
        const char* what;
        QStringList files; // relative to ~/vemba
        bool gitFolder;
        bool moved;
    };
    // Either prefs.json or vembas.db is enough to mark the folder as holding data, but a .git
    // folder beside it keeps it in place.
    const Case cases[] = {
        {"settings file", {"prefs.json", "blobs/a"}, false, true},
        {"database", {"vembas.db"}, false, true},
        {"checkout with settings", {"prefs.json"}, true, false},
        {"unrelated files", {"notes.txt"}, false, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        for (const QString& f : c.files)
            touch(tmp.path() + "/vemba/" + f);
        if (c.gitFolder)
            QDir().mkpath(tmp.path() + "/vemba/.git");
        const QString dir = appDataDir(env({{"HOME", tmp.path()}}));
        EXPECT_TRUE(QFileInfo(dir).isDir()) << c.what;
        // A move must show on both sides: the file turns up in the new folder and ~/vemba is gone.
        // Otherwise the new folder exists without the file.
        EXPECT_EQ(QFileInfo::exists(dir + "/" + c.files.first()), c.moved) << c.what;
        EXPECT_EQ(QFileInfo::exists(tmp.path() + "/vemba"), !c.moved) << c.what;
    }
}

TEST(Paths, AnOverriddenFolderNeverReceivesTheLegacyFolder)
{
    QTemporaryDir tmp;
    touch(tmp.path() + "/vemba/vembas.db");
    // The same database file is moved in the test above, so here it is the override that keeps it
    // where it is.
    const QString dir = appDataDir(env({{"HOME", tmp.path()}, {"VEMBA_DATA_DIR", tmp.path() + "/scratch/v"}}));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir + "/vembas.db"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/vemba/vembas.db"));
}
