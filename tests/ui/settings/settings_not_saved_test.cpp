// A change the settings file cannot take: the window says so above the pane it was made
// in, and the control shows the value the file keeps.
#include "settings_fixture.h"

#include "support/file_size_limit.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rows.h"
#include "ui/widgets/marked_line.h"

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

struct SwitchCase {
    SettingsSection section;
    const char* label;
    bool (*read)(const DeskPreferences&);
};

const SwitchCase kSwitches[] = {
    {SettingsSection::general, "Launch Vemba at login", [](const DeskPreferences& p) { return p.launchAtLogin; }},
    {SettingsSection::general, "Show icon in the tray", [](const DeskPreferences& p) { return p.showTray; }},
};

class NotSavedFixture : public SettingsFixture {
  protected:
    // The settings file the start reads; the login entry is off, as the file says.
    void startWith(const QByteArray& file)
    {
        m_file = file;
        QFile out(dir.filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(m_file);
        out.close();
        platform.loginItem = false;
        SettingsFixture::SetUp();
    }

    ToggleRow* toggleNamed(const QString& label) const
    {
        // The row builders' classes have no meta-object of their own: cast by type.
        for (QWidget* w : view->currentPane()->findChildren<QWidget*>())
            if (auto* row = dynamic_cast<ToggleRow*>(w); row && row->label() == label && row->isVisibleTo(view.get()))
                return row;
        return nullptr;
    }

    QByteArray fileNow() const
    {
        QFile f(dir.filePath(QStringLiteral("prefs.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Flips the switch, which the file cannot take: the switch and the settings stay as the
    // file keeps them, and the line above the pane starts with `said`.
    void flipNotKept(const SwitchCase& c, const QString& said)
    {
        SCOPED_TRACE(c.label);
        QWidget* line = view->notSavedLine();
        ASSERT_TRUE(line);
        view->chooseSection(c.section);
        QApplication::processEvents();
        ToggleRow* row = toggleNamed(QString::fromUtf8(c.label));
        ASSERT_TRUE(row);
        const bool kept = c.read(repo->prefs());
        EXPECT_EQ(row->value(), kept);
        click(row->toggle());
        scheduler.advance(0);
        QApplication::processEvents();
        EXPECT_EQ(c.read(repo->prefs()), kept);
        EXPECT_EQ(row->value(), kept) << "the switch shows what the file keeps";
        EXPECT_EQ(fileNow(), m_file);
        EXPECT_TRUE(line->isVisible());
        const MarkedLine* text = line->findChild<MarkedLine*>();
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().startsWith(said)) << text->text().toStdString();
        // Above the pane, not scrolled away with it.
        EXPECT_LT(line->mapTo(view.get(), QPoint(0, 0)).y(), view->currentPane()->mapTo(view.get(), QPoint(0, 0)).y());
    }

    QByteArray m_file;
};

class SettingsNotSavedTest : public NotSavedFixture {
  protected:
    // A file the start reads, just under the limit, holding two keys; written with every
    // key, as each save writes it, it no longer fits.
    void SetUp() override
    {
        // Tags of one length: each adds the same bytes.
        auto fileOf = [](int count) {
            QStringList tags;
            for (int i = 0; i < count; ++i)
                tags << QStringLiteral("tag-%1").arg(i, 6, 10, QLatin1Char('0'));
            return dumpJsonBytes(Json{{"launch_at_login", false}, {"custom_tags", stringListToJson(tags)}});
        };
        const qint64 base = fileOf(1).size();
        const qint64 each = fileOf(2).size() - base;
        const int count = int(1 + (DeskPreferences::kMaxFileBytes - 64 - base) / each);
        ASSERT_LE(fileOf(count).size(), DeskPreferences::kMaxFileBytes);
        startWith(fileOf(count));
        ASSERT_EQ(repo->customTags().size(), count);
        ASSERT_FALSE(repo->prefs().fitsFile());
    }
};

// A disk that fills up while the settings file is written: the file stays as it was.
class SettingsFullDiskTest : public NotSavedFixture {
  protected:
    void SetUp() override
    {
        startWith(dumpJsonBytes(Json{{"launch_at_login", false},
                                     {"custom_tags", Json::array({"invoices", "recipes"})},
                                     {"capture_blocklist", Json::array({"org.keepassxc.KeePassXC"})},
                                     {"device_name", "Desk"},
                                     {"retain_days", 30}}));
        ASSERT_EQ(repo->customTags(), (QStringList{"invoices", "recipes"}));
    }
};

} // namespace

TEST_F(SettingsNotSavedTest, TheSwitchStaysAsKeptAndTheWindowSaysWhy)
{
    open();
    QWidget* line = view->notSavedLine();
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isVisible()) << "nothing failed yet";
    for (const SwitchCase& c : kSwitches)
        flipNotKept(c, QStringLiteral("Settings could not be saved"));
    EXPECT_FALSE(platform.loginItem) << "the login entry follows what was kept";
}

TEST_F(SettingsFullDiskTest, TheSwitchStaysAsKeptAndTheWindowSaysTheDiskIsFull)
{
    open();
    QWidget* line = view->notSavedLine();
    ASSERT_TRUE(line);
    {
        // Far less room than the settings file takes.
        const FileSizeLimit room(64);
        for (const SwitchCase& c : kSwitches)
            flipNotKept(c, QStringLiteral("Settings could not be saved: the settings file could not be written (") +
                               noRoomText() + QStringLiteral(")."));
    }
    EXPECT_FALSE(platform.loginItem) << "no login entry for a setting that was not kept";

    // With room again the change is kept, and the line goes.
    view->chooseSection(SettingsSection::general);
    QApplication::processEvents();
    ToggleRow* row = toggleNamed(QStringLiteral("Launch Vemba at login"));
    ASSERT_TRUE(row);
    click(row->toggle());
    settle();
    EXPECT_TRUE(repo->prefs().launchAtLogin);
    EXPECT_TRUE(row->value());
    EXPECT_TRUE(platform.loginItem);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(repo->customTags(), (QStringList{"invoices", "recipes"})) << "the other settings are still there";
    EXPECT_NE(fileNow(), m_file);
}

TEST_F(SettingsFullDiskTest, ALoginEntryThatCannotBeWrittenTurnsTheSwitchBackAndTheWindowSaysWhy)
{
    open();
    QWidget* line = view->notSavedLine();
    ASSERT_TRUE(line);
    platform.loginItemSetSucceeds = false;
    view->chooseSection(SettingsSection::general);
    QApplication::processEvents();
    ToggleRow* row = toggleNamed(QStringLiteral("Launch Vemba at login"));
    ASSERT_TRUE(row);
    click(row->toggle());
    scheduler.advance(0);
    QApplication::processEvents();
    EXPECT_FALSE(repo->prefs().launchAtLogin);
    EXPECT_FALSE(row->value()) << "the switch shows the entry as it is";
    EXPECT_TRUE(line->isVisible());
    const MarkedLine* text = line->findChild<MarkedLine*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Launch at login could not be changed: ") + platform.loginItemFailure +
                                QStringLiteral("."));
}
