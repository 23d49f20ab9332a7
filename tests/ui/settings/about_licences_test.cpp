// The About pane's licence pages: every component the app ships opens the licence text
// that the build put beside it, whole; a file that is not a sensible text answers at once.
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/about_pane.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vemba;

namespace {

// The pages a row asked to show; the list that made them is their parent until a page
// stack takes them, so whatever is left goes with it.
struct OpenedPages {
    QList<QPointer<QWidget>> pages;
    std::function<void(QWidget*)> push()
    {
        return [this](QWidget* page) { pages << page; };
    }
};

QList<Hoverable*> licenceRows(QWidget* page)
{
    QList<Hoverable*> rows;
    for (Hoverable* h : page->findChildren<Hoverable*>())
        if (h->objectName().startsWith(QStringLiteral("licence:")))
            rows << h;
    return rows;
}

TextBlock* shownBlock(QWidget* page)
{
    return dynamic_cast<TextBlock*>(page->findChild<QWidget*>(QStringLiteral("licenceText")));
}

QString shownText(QWidget* page)
{
    TextBlock* text = shownBlock(page);
    return text ? text->text() : QString();
}

// Clicks the row of component `name` on a licences page.
void openRow(QWidget* list, const QString& name)
{
    for (Hoverable* row : licenceRows(list))
        if (row->objectName() == QStringLiteral("licence:") + name)
            QTest::mouseClick(row, Qt::LeftButton);
}

// The assets folder of a test, with its "licenses" folder.
struct Assets {
    QTemporaryDir dir;
    Assets()
    {
        QDir(dir.path()).mkpath(QStringLiteral("licenses"));
        qputenv("VEMBA_ASSETS_DIR", dir.path().toUtf8());
    }
    ~Assets() { qunsetenv("VEMBA_ASSETS_DIR"); }
    QString file(const QString& id) const
    {
        return dir.filePath(QStringLiteral("licenses/") + id + QStringLiteral(".txt"));
    }
};

// Releases a reader held on a pipe that nobody writes, should the code under test wait
// on it: the test then fails instead of hanging. The limit is only a backstop.
class PipeWatchdog {
  public:
    explicit PipeWatchdog(QString path) : m_path(std::move(path))
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; }))
                return;
            m_released = true;
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // True when the watchdog had to release a reader.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
        return m_released;
    }

  private:
    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_released = false;
    std::thread m_thread;
};

} // namespace

TEST(AboutLicences, EveryRowOpensTheTextTheBuildInstalledForIt)
{
    OpenedPages opened;
    std::unique_ptr<QWidget> list(makeLicensesPage(QStringLiteral("1.2.3"), opened.push(), nullptr));
    list->resize(700, 900);
    list->show();
    const QList<Hoverable*> rows = licenceRows(list.get());
    ASSERT_FALSE(rows.isEmpty());
    for (Hoverable* row : rows) {
        const QString name = row->objectName().mid(QStringLiteral("licence:").size());
        const int before = int(opened.pages.size());
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_EQ(opened.pages.size(), before + 1) << name.toStdString();
        const QString text = shownText(opened.pages.last());
        // The build's own copy of the component's licence, not a line saying it is missing.
        EXPECT_GT(text.size(), 500) << name.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("is not installed"))) << name.toStdString();
    }
    // Qt's page carries the LGPL's own words, not only its name.
    const QString qt = shownText(opened.pages.first());
    EXPECT_TRUE(qt.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE"))) << qt.left(200).toStdString();
}

TEST(AboutLicences, AMissingTextSaysSoAndAFoundOneIsReadFromTheAssets)
{
    QTemporaryDir assets;
    ASSERT_TRUE(QDir(assets.path()).mkpath(QStringLiteral("licenses")));
    QFile file(assets.filePath(QStringLiteral("licenses/sqlite.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The author disclaims copyright to this source code.\n");
    file.close();
    qputenv("VEMBA_ASSETS_DIR", assets.path().toUtf8());
    EXPECT_EQ(licenceText(QStringLiteral("sqlite")).text,
              QStringLiteral("The author disclaims copyright to this source code.\n"));
    EXPECT_EQ(licenceText(QStringLiteral("qt")).state, LicenceText::State::missing);

    OpenedPages opened;
    std::unique_ptr<QWidget> list(makeLicensesPage(QString(), opened.push(), nullptr));
    list->resize(700, 900);
    list->show();
    for (Hoverable* row : licenceRows(list.get()))
        if (row->objectName() == QStringLiteral("licence:Qt 6"))
            QTest::mouseClick(row, Qt::LeftButton);
    qunsetenv("VEMBA_ASSETS_DIR");
    ASSERT_EQ(opened.pages.size(), 1);
    EXPECT_EQ(shownText(opened.pages.first()),
              QStringLiteral("The licence text of Qt 6 is not installed with this copy of Vemba."));
}

TEST(AboutLicences, EveryShippedTextIsShownToItsLastLine)
{
    OpenedPages opened;
    std::unique_ptr<QWidget> list(makeLicensesPage(QStringLiteral("1.2.3"), opened.push(), nullptr));
    list->resize(780, 600);
    list->show();
    const QList<Hoverable*> rows = licenceRows(list.get());
    ASSERT_FALSE(rows.isEmpty());
    for (Hoverable* row : rows) {
        const QString name = row->objectName().mid(QStringLiteral("licence:").size());
        SCOPED_TRACE(name.toStdString());
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_FALSE(opened.pages.isEmpty());
        // The page as the settings window shows it.
        std::unique_ptr<QWidget> page(opened.pages.last().data());
        page->setParent(nullptr);
        page->resize(780, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        TextBlock* body = shownBlock(page.get());
        ASSERT_TRUE(body);
        auto* scroll = page->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        QCoreApplication::processEvents();

        // The block is as tall as its text at the width it was given ...
        EXPECT_GE(body->height(), body->heightForWidth(body->width()));
        // ... the text's last line is drawn where it stands ...
        QString text = body->text();
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        const qreal end = TextBlock::measure(text, body->textFont(), body->width(), 0);
        const qreal step = QFontMetricsF(body->textFont()).height();
        const QImage band = body->grab(QRect(0, int(end - step), body->width(), int(std::ceil(step)))).toImage();
        bool ink = false;
        for (int y = 0; y < band.height() && !ink; ++y)
            for (int x = 1; x < band.width() && !ink; ++x)
                ink = band.pixel(x, y) != band.pixel(0, y);
        EXPECT_TRUE(ink) << "nothing drawn at the last line, " << end << " px down";
        // ... and the scroll reaches it.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        EXPECT_LE(body->mapTo(scroll->viewport(), QPointF(0, end)).y(), scroll->viewport()->height());
    }
}

TEST(AboutLicences, AHugeFileOrAPipeInPlaceOfATextAnswersAtOnceWithALine)
{
    Assets assets;
    // A sparse file: its size is all it has.
    {
        QFile huge(assets.file(QStringLiteral("qt")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(200) << 20));
    }
    const QString pipe = assets.file(QStringLiteral("sqlite"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(assets.file(QStringLiteral("libpng"))));

    OpenedPages opened;
    std::unique_ptr<QWidget> list(makeLicensesPage(QString(), opened.push(), nullptr));
    list->resize(780, 600);
    list->show();
    PipeWatchdog watchdog(pipe);
    for (const char* name : {"Qt 6", "SQLite", "libpng"})
        openRow(list.get(), QString::fromLatin1(name));
    EXPECT_FALSE(watchdog.finish()) << "the page waited on the pipe";
    ASSERT_EQ(opened.pages.size(), 3);
    EXPECT_EQ(shownText(opened.pages[0]),
              QStringLiteral("The licence text of Qt 6 cannot be shown: its file is larger than 1 MB."));
    EXPECT_EQ(shownText(opened.pages[1]),
              QStringLiteral("The licence text of SQLite cannot be shown: its file could not be read."));
    EXPECT_EQ(shownText(opened.pages[2]),
              QStringLiteral("The licence text of libpng cannot be shown: its file could not be read."));

    const LicenceText qt = licenceText(QStringLiteral("qt"));
    EXPECT_EQ(qt.state, LicenceText::State::tooLarge);
    EXPECT_TRUE(qt.text.isEmpty());
}
