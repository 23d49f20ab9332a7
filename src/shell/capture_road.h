#pragma once

#include "platform/platform_bridge.h"

#include <functional>
#include <memory>

namespace vemba {

class ShellDesk;

// From one clipboard change to at most one kind of content handed to the
// controller: the gates (pause, content to be ignored, blocked apps), the source
// tag, then file paths, PNG, JPEG, plain text, any other image as PNG, in that order,
// each only when its capture setting is on.
class CaptureRoad {
  public:
    // Files beyond the first of one change are not captured.
    static constexpr int kFileBatch = 20;

    struct Hooks {
        std::function<bool()> paused;
        // A file over the size limit (the limit in MiB).
        std::function<void(int megabytes)> tooLarge;
        // A capture failed (the store refused the write), with the error; `first` is
        // true for the first failure since a capture last went through.
        std::function<void(const QString& error, bool first)> captureFailed;
    };

    CaptureRoad(PlatformBridge& platform, ShellDesk& desk, Hooks hooks);

    // The clipboard watcher's call. The content is read through the platform, which may
    // answer later (off this thread, with a time limit); the gates that belong to the
    // moment of the change (pause, the app in front) are passed here. Never fails
    // outward: a capture the store refuses is logged and fails alone.
    void onClipboardChanged();
    // A capture that the controller finished later (a very large text) failed.
    void failed(const QString& error);

  private:
    void guarded(const std::function<void()>& step);
    void capture();
    void captureContent(const ClipboardContent& content, const std::optional<QString>& tag);
    void captureFiles(const QStringList& paths);

    PlatformBridge& m_platform;
    ShellDesk& m_desk;
    Hooks m_hooks;
    // A capture failed and no later one has gone through yet.
    bool m_failing = false;
    // Answers that come after the road is gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vemba
