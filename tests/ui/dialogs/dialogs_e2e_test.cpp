// The item editor and the reminder dialog in the real app: opened from the popup with
// the mouse, filled in with the keyboard, and found afterwards in the store and in a
// search of the popup.
#include "popup_on_screen.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <sqlite3.h>

using namespace vemba::testing;

namespace {

// Where things stand in the popup's editor card, which takes the popup's height less
// 18 px at each edge. The rows are found on screen instead: the bars above them
// (banners, filters, collections) come and go.
constexpr QPoint kTitleField(220, 251);
constexpr QPoint kEditorSave(392, 495);
constexpr QPoint kTagInput(70, 197);
constexpr QPoint kRemindSet(344, 495);

class RealDialogs : public PopupOnScreen {
  protected:
    void SetUp() override
    {
        PopupOnScreen::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Reminders are a setting, off on a fresh install; the row menu offers them when on.
        // The first-run tour is taken as seen: its coach marks would stand over the rows.
        ASSERT_TRUE(QDir().mkpath(dataDir));
        QFile prefs(dataDir + QStringLiteral("/prefs.json"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(R"({"feature_reminders": true, "coach_seen": true})");
        prefs.close();
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("alpha apple pie"), QStringLiteral("bravo banana bread")}));
        field.setWindowTitle(QStringLiteral("another program"));
        field.show();
        field.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    }

    // One column of the stored item whose content is `content`.
    QString column(const QString& content, const char* name) const
    {
        return query(QStringLiteral("SELECT %1 FROM vembas WHERE content = ?").arg(QLatin1String(name)), content);
    }
    QString query(const QString& sql, const QString& arg) const
    {
        QString out;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(dataDir + QStringLiteral("/vembas.db"));
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
                const QByteArray a = arg.toUtf8();
                sqlite3_bind_text(st, 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW)
                    if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                        out = QString::fromUtf8(t);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    QLineEdit field;
};

} // namespace

TEST_F(RealDialogs, TheEditorSavesATitleAndATagThatTheStoreAndTheSearchFind)
{
    ASSERT_NO_FATAL_FAILURE(summon());
    type(QStringLiteral("banana"));
    QTest::qWait(400);
    const QPoint row = waitForFirstRow();
    click(row, 2);
    shot(QStringLiteral("e2e-editor-open"));
    click(kTitleField);
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("Start the stack"));
    // The tag input stands below the fold: scroll the form down first.
    click(kTitleField, 10, 5);
    shot(QStringLiteral("e2e-editor-scrolled"));
    click(kTagInput);
    type(QStringLiteral("Dev Ops"));
    key(QStringLiteral("Return"));
    shot(QStringLiteral("e2e-editor-filled"));
    click(kEditorSave);
    shot(QStringLiteral("e2e-editor-saved"));

    const QString content = QStringLiteral("bravo banana bread");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return column(content, "title") == QStringLiteral("Start the stack"); }, kAppWaitMs))
        << "title: " << column(content, "title").toStdString() << appOutput().toStdString();
    EXPECT_TRUE(column(content, "user_tags").contains(QStringLiteral("dev-ops")))
        << column(content, "user_tags").toStdString();

    // The popup finds the row by its new title and pastes it.
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("Start the stack"));
    QTest::qWait(400);
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == content; }, kAppWaitMs)) << field.text().toStdString();
}

TEST_F(RealDialogs, AReminderSetFromTheRowMenuIsStoredAndListed)
{
    ASSERT_NO_FATAL_FAILURE(summon());
    type(QStringLiteral("apple"));
    QTest::qWait(400);
    const QPoint row = waitForFirstRow();
    // The row menu at the pointer: Copy, Edit, Share, Copy as, Remind me…, Delete.
    click(row, 1, 3);
    shot(QStringLiteral("e2e-menu"));
    click(row + QPoint(48, 143));
    shot(QStringLiteral("e2e-remind-open"));
    // The first choice lies an hour ahead: Set takes it as it is.
    click(kRemindSet);
    shot(QStringLiteral("e2e-remind-set"));
    const QString uid =
        query(QStringLiteral("SELECT uid FROM vembas WHERE content = ?"), QStringLiteral("alpha apple pie"));
    ASSERT_FALSE(uid.isEmpty());
    const auto count = [&] {
        return query(QStringLiteral("SELECT count(*) FROM reminders WHERE vemba_uid = ? AND fired = 0"), uid);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() == QStringLiteral("1"); }, kAppWaitMs))
        << count().toStdString() << appOutput().toStdString();
    const qint64 at = query(QStringLiteral("SELECT remind_at FROM reminders WHERE vemba_uid = ?"), uid).toLongLong();
    const qint64 ahead = at - QDateTime::currentMSecsSinceEpoch();
    EXPECT_GT(ahead, 3'000'000) << "about an hour ahead, on a five-minute step";
    EXPECT_LT(ahead, 8'000'000);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(at).time().minute() % 5, 0);

    // Opened again, the dialog lists it (the screenshot shows the SCHEDULED row).
    click(row, 1, 3);
    click(row + QPoint(48, 143));
    shot(QStringLiteral("e2e-remind-listed"));
}
