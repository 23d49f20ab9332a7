#pragma once

#include "platform/platform_bridge.h"

#include <functional>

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
    };

    CaptureRoad(PlatformBridge& platform, ShellDesk& desk, Hooks hooks);

    // The clipboard watcher's call. Never fails outward.
    void onClipboardChanged();

  private:
    void captureFiles(const QStringList& paths);

    PlatformBridge& m_platform;
    ShellDesk& m_desk;
    Hooks m_hooks;
};

} // namespace vemba
