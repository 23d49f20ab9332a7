// The share dialog in the real app, connected to the test sync server: the popup's Share
// on a text item shows the dialog with the text's QR code, and Create link stores a sealed
// share on the server and shows the link.
#include "popup_on_screen.h"
#include "stored_connection.h"
#include "support/sync_server/sync_test_server.h"
#include "theme/tokens.h"
#include "vault/keychain_key_store.h"

#include <QFile>
#include <QImage>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kToken = QStringLiteral("e2e-selfhost-token-for-sharing");

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) < 24;
}

class RealShare : public PopupOnScreen {
  protected:
    void SetUp() override
    {
        PopupOnScreen::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
        ASSERT_TRUE(server.start());
        server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(kToken)}});
        ASSERT_NO_FATAL_FAILURE(storeSelfHostConnection(dataDir, server.base(), kToken, QByteArray(32, 'm')));
        QFile prefs(dataDir + QStringLiteral("/prefs.json"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(R"({"coach_seen": true})");
        prefs.close();
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("meet at the north gate at 9")}));
    }

    // What the screen shows in a small square around a point of the window.
    QImage areaAround(QPoint at) const
    {
        const QPoint p = origin + at;
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x() - 10, p.y() - 5, 20, 10).toImage();
    }
    // A white card exactly as wide as a QR code of `side` px, somewhere on the window.
    bool showsQrCard(int side) const
    {
        const QImage image = windowImage();
        for (int y = 0; y < image.height(); ++y) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                run = image.pixel(x, y) == qRgb(255, 255, 255) ? run + 1 : 0;
                if (run >= side - 2 && (x + 1 == image.width() || image.pixel(x + 1, y) != qRgb(255, 255, 255)) &&
                    run <= side + 2)
                    return true;
            }
        }
        return false;
    }
    // The middle of the accent-filled button: the only one in the share card.
    std::optional<QPoint> accentButton() const
    {
        const QImage image = windowImage();
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                if (near(px, VembaColors::dark.accent) || near(px, VembaColors::light.accent))
                    box |= QRect(x, y, 1, 1);
            }
        if (box.width() < 40 || box.height() < 12)
            return std::nullopt;
        return box.center();
    }

    SyncTestServer server;
};

} // namespace

TEST_F(RealShare, ShareOnATextItemShowsItsCodeAndCreatesALink)
{
    ASSERT_NO_FATAL_FAILURE(summon());
    const QPoint row = waitForFirstRow();
    // The row menu at the pointer: Copy, Edit, Share, Copy as, Delete. Share is pressed
    // once the menu is on the screen, where only the empty list stood before.
    const QPoint share = row + QPoint(48, 87);
    const QImage before = areaAround(share);
    click(row, 1, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return areaAround(share) != before; }, kAppWaitMs)) << "no row menu";
    click(share);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsQrCard(200); }, kAppWaitMs)) << "the text's own QR code";
    shot(QStringLiteral("e2e-share-open"));

    // Create link sits below the code: scroll the card, then press it.
    click(QPoint(220, 300), 8, 5);
    std::optional<QPoint> create;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (create = accentButton()).has_value(); }, kAppWaitMs));
    click(*create);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.log().contains(QStringLiteral("POST /share 200")); }, kAppWaitMs))
        << server.log().join(QLatin1Char('\n')).toStdString() << appOutput().toStdString();
    // The link's code takes the text's place once the server's answer is in; the card is
    // scrolled down again while it grows.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            click(QPoint(220, 300), 8, 5);
            return showsQrCard(180);
        },
        kAppWaitMs))
        << "the link's QR code";
    shot(QStringLiteral("e2e-share-link"));
}
