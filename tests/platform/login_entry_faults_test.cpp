// The login entry against a full disk and against what may stand under its name: a
// refused write says why, and a pipe or a folder is read as no entry without waiting.
#include "platform/desktop_tools.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vemba;
using namespace vemba::testing;

TEST(LoginEntryFaults, AnEntryThatCannotBeWrittenSaysWhy)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/config/autostart/vemba.desktop";
    XdgAutostart entry(file, "/opt/vemba/vemba");
    QString why;
    {
        // A disk with no room for the entry.
        const FileSizeLimit room(16);
        EXPECT_FALSE(entry.setEnabled(true, &why));
    }
    EXPECT_EQ(why, "the login entry could not be written (" + noRoomText() + ")");
    EXPECT_FALSE(QFile::exists(file));

    why.clear();
    EXPECT_FALSE(XdgAutostart(file, "/opt/line\nbreak").setEnabled(true, &why));
    EXPECT_EQ(why, "the app's path cannot go into a login entry");
}

TEST(LoginEntryFaults, AnEntryReplacedByAPipeOrAFolderIsReadAsOffAtOnce)
{
    QTemporaryDir tmp;
    const QString pipe = tmp.path() + "/pipe.desktop";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(XdgAutostart(pipe, "/opt/vemba/vemba").isEnabled()) << "returns though no one writes the pipe";
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/folder.desktop"));
    EXPECT_FALSE(XdgAutostart(tmp.path() + "/folder.desktop", "/opt/vemba/vemba").isEnabled());
}
