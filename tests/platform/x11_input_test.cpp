#include "platform/x11/x11_platform_bridge.h"

#include <QApplication>
#include <QLineEdit>
#include <X11/keysym.h>

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

namespace {

class X11Input : public ::testing::Test {
  protected:
    void SetUp() override
    {
        VEMBA_REQUIRE_X11();
        ASSERT_TRUE(other.display());
        field.resize(300, 40);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.hasFocus(); }, 5000));
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
    OtherClient other;
    QLineEdit field;
};

} // namespace

TEST_F(X11Input, PasteChordReachesTheFocusedField)
{
    EXPECT_TRUE(bridge.inputInjectionAvailable());
    EXPECT_TRUE(bridge.inputInjectionAvailable(true)); // nothing to prompt for
    ASSERT_TRUE(bridge.writeTextToClipboard("pasted text"));
    bridge.sendPaste();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.text() == "pasted text"; }, 5000)) << field.text().toStdString();
}

TEST_F(X11Input, ChordSafePasteReleasesTheHotkeysKeysFirst)
{
    // The hotkey Shift+Alt+F9 is still held when its handler pastes: Ctrl+V would
    // arrive as Ctrl+Shift+Alt+V, which pastes nothing.
    other.key(XK_Shift_L, true);
    other.key(XK_Alt_L, true);
    other.key(XK_F9, true);
    ASSERT_TRUE(other.isDown(XK_Shift_L));

    ASSERT_TRUE(bridge.writeTextToClipboard("chord safe"));
    bridge.sendPasteChordSafe();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.text() == "chord safe"; }, 5000)) << field.text().toStdString();
    EXPECT_FALSE(other.isDown(XK_Shift_L));
    EXPECT_FALSE(other.isDown(XK_Alt_L));
    EXPECT_FALSE(other.isDown(XK_F9));
    EXPECT_FALSE(other.isDown(XK_Control_L));
}

TEST_F(X11Input, ChordSafeCopyPutsTheSelectionOnTheClipboard)
{
    field.setText("copy me");
    field.selectAll();
    other.key(XK_Control_L, true);
    other.key(XK_Shift_L, true);
    const qint64 before = bridge.clipboardSequence();
    bridge.sendCopyChordSafe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.clipboardSequence() != before; }, 5000));
    EXPECT_EQ(bridge.clipboardText(), QString("copy me"));
}
