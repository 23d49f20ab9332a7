// The About pane's licence pages: every component the app ships opens the licence text
// that the build put beside it.
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/about_pane.h"
#include "ui/widgets/text_block.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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

QString shownText(QWidget* page)
{
    auto* text = dynamic_cast<TextBlock*>(page->findChild<QWidget*>(QStringLiteral("licenceText")));
    return text ? text->text() : QString();
}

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
    EXPECT_EQ(licenceText(QStringLiteral("sqlite")), QStringLiteral("The author disclaims copyright to this source code.\n"));
    EXPECT_TRUE(licenceText(QStringLiteral("qt")).isEmpty());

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
