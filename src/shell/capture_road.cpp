#include "shell/capture_road.h"

#include "core/error.h"
#include "platform/bounded_read.h"
#include "platform/foreground_app.h"
#include "shell/clipboard_kinds.h"
#include "shell/shell_desk.h"

#include <exception>
#include <utility>

namespace vemba {

CaptureRoad::CaptureRoad(PlatformBridge& platform, ShellDesk& desk, Hooks hooks)
    : m_platform(platform), m_desk(desk), m_hooks(std::move(hooks))
{
}

void CaptureRoad::onClipboardChanged()
{
    // The change arrives straight from the windowing system's event handling, where an
    // error would end the app.
    QString error;
    try {
        capture();
        m_failing = false;
        return;
    }
    catch (const VembaError& e) {
        error = e.message();
    }
    catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    failed(error);
}

void CaptureRoad::failed(const QString& error)
{
    const bool first = !std::exchange(m_failing, true);
    if (m_hooks.captureFailed)
        m_hooks.captureFailed(error, first);
}

void CaptureRoad::capture()
{
    if (m_hooks.paused && m_hooks.paused())
        return;
    const std::optional<QString> key = foregroundAppKey(m_platform);
    if (m_platform.clipboardShouldBeIgnored())
        return;
    const DeskPreferences& prefs = m_desk.prefs();
    if (key && prefs.captureBlocklist.contains(*key))
        return;
    const std::optional<QString> tag = foregroundAppTagFrom(key);

    const QStringList paths = m_platform.clipboardFilePaths();
    if (!paths.isEmpty()) {
        if (prefs.captureFilesEnabled)
            captureFiles(paths.mid(0, kFileBatch));
        return;
    }

    if (const auto picture = offeredPicture(m_platform)) {
        if (prefs.captureImagesEnabled)
            m_desk.captureImage(picture->bytes, tag);
        return;
    }
    if (const auto text = m_platform.clipboardText()) {
        if (prefs.captureTextEnabled && !text->isEmpty())
            m_desk.captureText(*text, tag);
        return;
    }
    if (prefs.captureImagesEnabled) {
        if (const auto png = m_platform.clipboardImageAsPng()) {
            m_desk.captureImage(*png, tag);
            return;
        }
    }
    if (!prefs.captureTextEnabled)
        return;
    // The rich reader found no text; the plain text reader may still have some.
    if (const auto text = m_platform.clipboardText(); text && !text->isEmpty())
        m_desk.captureText(*text, tag);
}

void CaptureRoad::captureFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        const int limitMb = m_desk.prefs().maxItemMb;
        // Only regular files are read, never waiting on one: a folder has no bytes, and
        // a pipe, a device or a kernel file that blocks on read would hold the UI thread.
        const BoundedRead read = readFileBounded(path, qint64(limitMb) * 1'048'576);
        switch (read.result) {
        case BoundedRead::Result::ok:
            m_desk.captureFile(path, read.bytes);
            break;
        case BoundedRead::Result::tooLarge:
            if (m_hooks.tooLarge)
                m_hooks.tooLarge(limitMb);
            m_desk.captureText(path, std::nullopt);
            break;
        case BoundedRead::Result::failed:
            m_desk.captureText(path, std::nullopt);
            break;
        }
    }
}

} // namespace vemba
