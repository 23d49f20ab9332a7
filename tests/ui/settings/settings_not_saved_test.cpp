// A change the settings file cannot take: the window says so above the pane it was made
// in, and the control shows the value the file keeps.
#include "settings_fixture.h"

#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rows.h"
#include "ui/widgets/marked_line.h"

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

class SettingsNotSavedTest : public SettingsFixture {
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
        m_file = fileOf(count);
        ASSERT_LE(m_file.size(), DeskPreferences::kMaxFileBytes);
        QFile out(dir.filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(m_file);
        out.close();
        platform.loginItem = false;
        SettingsFixture::SetUp();
        ASSERT_EQ(repo->customTags().size(), count);
        ASSERT_FALSE(repo->prefs().fitsFile());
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

    QByteArray m_file;
};

} // namespace

TEST_F(SettingsNotSavedTest, TheSwitchStaysAsKeptAndTheWindowSaysWhy)
{
    open();
    QWidget* line = view->notSavedLine();
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isVisible()) << "nothing failed yet";

    struct Case {
        SettingsSection section;
        const char* label;
        bool (*read)(const DeskPreferences&);
    } cases[] = {
        {SettingsSection::general, "Launch Vemba at login", [](const DeskPreferences& p) { return p.launchAtLogin; }},
        {SettingsSection::general, "Show icon in the tray", [](const DeskPreferences& p) { return p.showTray; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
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
        EXPECT_TRUE(text->text().startsWith(QStringLiteral("Settings could not be saved")))
            << text->text().toStdString();
        // Above the pane, not scrolled away with it.
        EXPECT_LT(line->mapTo(view.get(), QPoint(0, 0)).y(), view->currentPane()->mapTo(view.get(), QPoint(0, 0)).y());
    }
    EXPECT_FALSE(platform.loginItem) << "the login entry follows what was kept";
}
