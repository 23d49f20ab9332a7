// The editor's copy of the extracted text writes the clipboard straight from the app;
// the capture road must take it for the app's own write and not store it again.
#include "core/scheduler.h"
#include "model/memory_repo.h"
#include "platform/x11/x11_platform_bridge.h"
#include "ui/popup/popup_view.h"

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

TEST(ExtractedTextCopy, IsTheAppsOwnClipboardWriteWhichCaptureIgnores)
{
    VEMBA_REQUIRE_X11();
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
    MemoryRepo repo;
    const DialogServices services = popup::desktopDialogServices(repo, popup::PopupServices{});
    const qint64 before = bridge.clipboardSequence();
    services.copyText(QStringLiteral("TOTAL 12.50"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.clipboardSequence() != before; }, 5000));
    EXPECT_EQ(bridge.clipboardText(), QStringLiteral("TOTAL 12.50"));
    EXPECT_TRUE(bridge.clipboardShouldBeIgnored());
}
