#include "shell/capture_road.h"

#include "platform/foreground_app.h"
#include "shell/clipboard_kinds.h"
#include "shell/shell_desk.h"

#include <QFile>
#include <QFileInfo>

namespace vemba {

CaptureRoad::CaptureRoad(PlatformBridge& platform, ShellDesk& desk, Hooks hooks)
    : m_platform(platform), m_desk(desk), m_hooks(std::move(hooks))
{
}

void CaptureRoad::onClipboardChanged()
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
        const QFileInfo info(path);
        // Only regular files are read: a folder has no bytes, and a pipe or a device
        // would block the UI thread for good.
        if (!info.isFile()) {
            m_desk.captureText(path, std::nullopt);
            continue;
        }
        if (info.size() > qint64(limitMb) * 1'048'576) {
            if (m_hooks.tooLarge)
                m_hooks.tooLarge(limitMb);
            m_desk.captureText(path, std::nullopt);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_desk.captureText(path, std::nullopt);
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            m_desk.captureText(path, std::nullopt);
            continue;
        }
        m_desk.captureFile(path, bytes);
    }
}

} // namespace vemba
