// The install offer: its reason lines, the running copy, and the switch to the manual
// way after a failed copy.
#include "theme/vemba_theme.h"
#include "ui/install_offer/install_offer_view.h"

#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using namespace vemba;

namespace {

// Lets a test choose the moment a copy ends: copy() stays suspended until done() is emitted, so
// the state in between can be checked.
class Finish : public QObject {
    Q_OBJECT
  signals:
    void done();
};

class Offer : public ::testing::Test {
  protected:
    QWidget root;
    Finish finish;
    // Read only once done() has fired, so a test can set it at any point before the emit; left
    // alone, the copy fails.
    bool copyWorks = false;
    int installs = 0;
    int reveals = 0;
    int quits = 0;

    Offer() { VembaTheme::install(&root, VembaColors::dark); }

    // installs goes up before the suspension, so it counts copies begun, not copies ended.
    QCoro::Task<bool> copy()
    {
        ++installs;
        co_await qCoro(&finish, &Finish::done);
        co_return copyWorks;
    }
    InstallOfferView* view(const QString& location = QStringLiteral("diskImage"))
    {
        // root owns the view and deletes it. A second view() call in one test adds another view
        // beside the earlier one.
        auto* v = new InstallOfferView(
            {location, [this] { return copy(); }, [this] { ++reveals; }, [this] { ++quits; }}, &root);
        v->setGeometry(0, 0, 460, 420);
        root.resize(460, 420);
        root.show();
        v->show();
        // Delivers the pending show and layout events before a test clicks on button positions.
        QCoreApplication::processEvents();
        return v;
    }
};

TEST_F(Offer, TheReasonFollowsTheLocation)
{
    EXPECT_TRUE(view()->reasonText().startsWith(QStringLiteral("You are running Vemba straight from the disk image")));
    EXPECT_TRUE(view(QStringLiteral("translocated"))
                    ->reasonText()
                    .startsWith(QStringLiteral("Your system is running Vemba from a temporary copy.")));
    InstallOfferView* v = view();
    EXPECT_EQ(v->headerText(), QStringLiteral("Vemba runs from your Applications folder"));
    EXPECT_EQ(v->primaryButton()->spec().label, QStringLiteral("Install and reopen"));
    QTest::mouseClick(v->quitButton(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
}

TEST_F(Offer, AFailedCopySwitchesToTheManualWay)
{
    InstallOfferView* v = view();
    QTest::mouseClick(v->primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(v->installing());
    // While the copy runs both buttons wait and the ring stands in for the label.
    EXPECT_FALSE(v->primaryButton()->isActionable());
    EXPECT_FALSE(v->quitButton()->isActionable());
    EXPECT_TRUE(v->primaryButton()->spec().label.isEmpty());
    EXPECT_TRUE(bool(v->primaryButton()->spec().iconBuilder));
    emit finish.done();
    // Gives the resumed copy, and what the view does with its result, a turn of the event loop
    // before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(v->manual());
    // The failure itself reveals the folder once, without a click. The two clicks below bring the
    // count to 3 while installs stays at 1, so the button no longer starts a copy.
    EXPECT_EQ(reveals, 1);
    EXPECT_EQ(v->headerText(), QStringLiteral("Drag Vemba across yourself"));
    EXPECT_EQ(v->primaryButton()->spec().label, QStringLiteral("Open my Applications folder"));
    QTest::mouseClick(v->primaryButton(), Qt::LeftButton);
    QTest::mouseClick(v->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(reveals, 3);
    EXPECT_EQ(installs, 1);
    QTest::mouseClick(v->quitButton(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
}

TEST_F(Offer, ASuccessfulCopyLeavesTheEndToTheShell)
{
    copyWorks = true;
    InstallOfferView* v = view();
    QTest::mouseClick(v->primaryButton(), Qt::LeftButton);
    emit finish.done();
    QCoreApplication::processEvents();
    // After success the view neither turns manual nor reveals anything.
    EXPECT_FALSE(v->manual());
    EXPECT_EQ(reveals, 0);
}

} // namespace

#include "install_offer_test.moc"
