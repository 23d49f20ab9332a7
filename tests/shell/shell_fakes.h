/*
 * Stands in for the desk, the window, the displays and the tray icon, so that the shell's logic
 * runs without a desktop. Each fake answers from public fields that a test sets beforehand and
 * records what it was asked in other public fields that the test reads afterwards. Listeners of
 * the desk hear of a change when a test calls changed(); editing the fields by itself tells no
 * one. FakeShellServices ties the service fakes to one manual clock, so time passes when a test
 * moves it.
 */
#pragma once

// Fakes of what the shell's logic talks to: the controller, the window, the
// displays and the tray icon.

#include "core/error.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "shell/change_signal.h"
#include "shell/real_app.h"
#include "shell/shell_desk.h"
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "shell/tray_menu.h"
#include "shell/window_summoner.h"

#include <QList>
#include <QString>

namespace vemba::testing {

// Sets the uid, content and tags and leaves the rest of the item at its defaults; a test that
// needs a title, a preview or the promoted mark sets it on the result.
inline Vemba textItem(const QString& uid, const QString& content, const QStringList& tags = {})
{
    Vemba v;
    v.uid = uid;
    v.content = content;
    v.tags = tags;
    return v;
}

class FakeShellDesk : public ShellDesk {
  public:
    // The defaulted comparison covers all four fields, so a test can compare a whole record at
    // once, source app included.
    struct Capture {
        QString kind; // "text", "image", "file"
        QString text; // the text, or the path of a file
        QByteArray bytes;
        std::optional<QString> sourceApp;
        bool operator==(const Capture&) const = default;
    };
    struct AnnotateCall {
        std::optional<QByteArray> image;
        std::optional<QString> sourceApp;
        std::optional<QString> text;
    };

    // prefs() hands this out by reference, so a test's edit shows at the next read.
    // markTrayHintShown() writes to it as well.
    DeskPreferences preferences;
    QList<Capture> captures;
    // Newest first.
    QList<Vemba> items;
    // Independent of items: visibleCount() answers this number, so a test can set 8 rows without
    // building 8 items.
    int visible = 0;
    std::optional<QString> foregroundApp;
    // Counts calls, so a second call with the same app can be told from no call.
    int foregroundSets = 0;
    // Empty optional: setFailedHotkeys() was not called. An empty set: it was called and no hotkey
    // had failed.
    std::optional<QSet<QString>> failedHotkeys;
    QList<QString> pasted; // uids put on the clipboard
    bool putFails = false;
    // Runs inside putOnClipboard (a press that arrives while the write runs).
    std::function<void()> duringPut;
    int promotions = 0;
    QList<AnnotateCall> annotateCalls;
    bool annotateFails = false;
    bool annotatePromotes = true;
    bool firstRun = false;
    std::optional<bool> firstRunOpen;
    // Counts only while realController is null; otherwise syncEnabled() asks the controller.
    bool sync = false;
    // A real controller behind the fake, for the roads that reach it directly.
    LocalDeskRepo* realController = nullptr;

    DeskCallbacks callbacks;
    // A running count, so each changed() sets a value different from the one before.
    ChangeSignal<int> changes{0};

    // The controller changed (a capture, a query, a setting).
    void changed() { changes.set(changes.value() + 1); }

    // The repository the popup reads, when a test gives one.
    VembaRepo* listRepo = nullptr;

    VembaRepo* repo() override { return listRepo; }
    const DeskPreferences& prefs() const override { return preferences; }
    void installCallbacks(const DeskCallbacks& c) override { callbacks = c; }
    int listen(std::function<void()> listener) override { return changes.listen(std::move(listener)); }
    void unlisten(int id) override { changes.unlisten(id); }
    void setForegroundApp(const std::optional<QString>& appKey) override
    {
        foregroundApp = appKey;
        ++foregroundSets;
    }
    void markTrayHintShown() override { preferences.trayHintShown = true; }
    void setFailedHotkeys(const QSet<QString>& names) override { failedHotkeys = names; }
    int visibleCount() const override { return visible; }
    // n counts from 1: with three items, 1 gives items.at(0), 3 gives the oldest, and 0 or 4 gives
    // nothing.
    std::optional<Vemba> nthMostRecent(int n) const override
    {
        if (n < 1 || n > items.size())
            return std::nullopt;
        return items.at(n - 1);
    }
    std::optional<Vemba> itemByUid(const QString& uid) const override
    {
        for (const Vemba& v : items)
            if (v.uid == uid)
                return v;
        return std::nullopt;
    }
    void putOnClipboard(const Vemba& item) override
    {
        // The hook runs before putFails is read, so it can make this very put fail. A put that
        // throws leaves no uid in pasted.
        if (duringPut)
            duringPut();
        if (putFails)
            throw VembaError(QStringLiteral("the blob is not on this device"));
        pasted << item.uid;
    }
    bool promoteLast() override
    {
        if (items.isEmpty())
            return false;
        // Only counts the promotion; the newest item itself keeps its promoted mark as it was.
        ++promotions;
        return true;
    }
    std::optional<AnnotateCapture> captureForAnnotate(const std::optional<QByteArray>& image,
                                                      const std::optional<QString>& sourceApp,
                                                      const std::optional<QString>& text) override
    {
        // Recorded before the failure check, so a failed call can be inspected too.
        annotateCalls.append({image, sourceApp, text});
        if (annotateFails)
            return std::nullopt;
        // The result has a fixed uid and is not added to items, so itemByUid() does not find it.
        // Without a text its content is empty.
        Vemba v = textItem(QStringLiteral("annotated"), text.value_or(QString()));
        v.promoted = annotatePromotes;
        return AnnotateCapture{v, annotatePromotes};
    }
    bool syncEnabled() const override { return realController ? realController->syncEnabled() : sync; }
    LocalDeskRepo* controller() override { return realController; }
    void disconnectSync() override
    {
        if (realController)
            realController->syncPart().disconnectSync();
        sync = false;
    }
    bool isFirstRun() const override { return firstRun; }
    void setFirstRunOpen(bool open) override { firstRunOpen = open; }

    // Set: every capture fails with it, as a store refusing the write does.
    std::optional<QString> refuseCaptures;
    // Called first in each capture method: a refused capture throws before anything is appended to
    // captures.
    void refuseIfAsked() const
    {
        if (refuseCaptures)
            throw VembaError(*refuseCaptures);
    }

    // Set: captures are handed on, as the controller does while its worker writes.
    bool handOn = false;
    // Changes this answer alone. The capture methods still record at once and return true.
    bool captureUnderWay() const override { return handOn; }

    bool captureText(const QString& text, const std::optional<QString>& sourceApp) override
    {
        refuseIfAsked();
        captures.append({QStringLiteral("text"), text, {}, sourceApp});
        return true;
    }
    bool captureImage(const QByteArray& bytes, const std::optional<QString>& sourceApp) override
    {
        refuseIfAsked();
        captures.append({QStringLiteral("image"), {}, bytes, sourceApp});
        return true;
    }
    bool captureFile(const QString& path, const QByteArray& bytes) override
    {
        refuseIfAsked();
        captures.append({QStringLiteral("file"), path, bytes, std::nullopt});
        return true;
    }
};

// Starts as one display of 1280 x 800 with the cursor at (100, 100). The three fields are not
// linked: a test that replaces areas keeps the old primary unless it sets that too. An empty
// cursor means its position is unknown.
class FakeScreens : public ScreenInfo {
  public:
    std::optional<QPointF> cursor = QPointF(100, 100);
    QList<QRectF> areas = {QRectF(0, 0, 1280, 800)};
    std::optional<QRectF> primary = QRectF(0, 0, 1280, 800);

    std::optional<QPointF> cursorPos() const override { return cursor; }
    QList<QRectF> workAreas() const override { return areas; }
    std::optional<QRectF> primaryWorkArea() const override { return primary; }
};

class FakeWindow : public ShellWindow {
  public:
    QRectF bounds;
    // Takes every setBounds() call, also one with unchanged bounds, so its size tells how often
    // the window was placed.
    QList<QRectF> boundsHistory;
    bool shown = false;
    bool onTop = false;
    int mouseAccepts = 0;

    void setBounds(const QRectF& b) override
    {
        bounds = b;
        boundsHistory << b;
    }
    void acceptMouseEvents() override { ++mouseAccepts; }
    void setAlwaysOnTop(bool top) override { onTop = top; }
    void showAndFocus() override { shown = true; }
    void hideWindow() override { shown = false; }
};

class FakeTrayHost : public TrayIconHost {
  public:
    bool available = true;
    bool iconShown = false;
    QString toolTip;
    QList<TrayMenuItem> menu;
    int popUps = 0;

    bool showIcon() override
    {
        // With available false the call reports failure and no icon counts as shown, while
        // setMenu() and setToolTip() go on working.
        iconShown = available;
        return available;
    }
    void removeIcon() override { iconShown = false; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(const QList<TrayMenuItem>& m) override { menu = m; }
    void popUpMenu() override { ++popUps; }
};

// Every service the root view works through, as fakes on virtual time.
struct FakeShellServices {
    // Has to stand before scheduler, whose initializer takes it: members are built in the order of
    // their declaration.
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakePlatformBridge platform;
    FakeGlobalHotkeyService hotkeys;
    FakeNotificationService notifications;
    FakeTrayHost trayHost;
    FakeScreens screens;
    DesktopLinks links;

    ShellServices services() { return {platform, hotkeys, notifications, trayHost, screens, clock, scheduler, links}; }
};

} // namespace vemba::testing
