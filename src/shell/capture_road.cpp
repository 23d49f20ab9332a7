/*
 * Carries a clipboard change through the gates, a size-limited read and the choice of one kind of
 * content, then hands that to the desk. capture() runs at the moment of the change and fixes the
 * source tag there, while captureContent() runs when the platform answers. Both steps go through
 * guarded(), which turns an exception into a call of failed(). The m_failing flag links them:
 * failed() sets it, and an answer handled with no capture left under way clears it.
 */
#include "shell/capture_road.h"

#include "core/error.h"
#include "platform/bounded_read.h"
#include "platform/foreground_app.h"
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
    guarded([this] { capture(); });
}

void CaptureRoad::guarded(const std::function<void()>& step)
{
    // The change arrives straight from the windowing system's event handling, where an
    // error would end the app.
    QString error;
    try {
        step();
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
    // The exchange returns the old flag, so two failures in a row report first as true, then
    // false.
    const bool first = !std::exchange(m_failing, true);
    if (m_hooks.captureFailed)
        m_hooks.captureFailed(error, first);
}

void CaptureRoad::capture()
{
    if (m_hooks.paused && m_hooks.paused())
        return;
    const std::optional<QString> key = foregroundAppKey(m_platform);
    const DeskPreferences& prefs = m_desk.prefs();
    if (key && prefs.captureBlocklist.contains(*key))
        return;
    const std::optional<QString> tag = foregroundAppTagFrom(key);
    const std::weak_ptr<int> alive = m_alive;
    // Widening to qint64 comes before the multiplication: 2048 MiB is 2,147,483,648 bytes, one
    // more than a 32-bit int holds.
    m_platform.readClipboardForCapture(qint64(prefs.maxItemMb) * 1'048'576,
                                       [this, alive, tag](const ClipboardContent& content) {
                                           // The answer may come after capture() has returned,
                                           // outside its try block, so it needs a guard of its
                                           // own.
                                           if (!alive.expired())
                                               guarded([&] {
                                                   captureContent(content, tag);
                                                   // One handed on may still fail: the
                                                   // cause is not known gone until then.
                                                   if (!m_desk.captureUnderWay())
                                                       m_failing = false;
                                               });
                                       });
}

void CaptureRoad::captureContent(const ClipboardContent& content, const std::optional<QString>& tag)
{
    if (content.ignore)
        return;
    const DeskPreferences& prefs = m_desk.prefs();
    // Paths settle the choice even with file capture off; the change is then dropped, not captured
    // as text or image.
    if (!content.filePaths.isEmpty()) {
        if (prefs.captureFilesEnabled)
            captureFiles(content.filePaths.mid(0, kFileBatch));
        return;
    }
    // Picks the setting for the kind the branches below would take. It is worked out before the
    // size check so that an oversized item of a switched-off kind raises no notice.
    const bool wanted = !content.pictureType.isEmpty()             ? prefs.captureImagesEnabled
                        : content.text || !content.otherImageAsPng ? prefs.captureTextEnabled
                                                                   : prefs.captureImagesEnabled;
    if (content.tooLarge) {
        if (wanted && m_hooks.tooLarge)
            m_hooks.tooLarge(prefs.maxItemMb);
        return;
    }
    if (!content.pictureType.isEmpty()) {
        if (wanted && content.picture)
            m_desk.captureImage(*content.picture, tag);
        return;
    }
    // Present but empty text also ends here, so another image beside it is not tried.
    if (content.text) {
        if (wanted && !content.text->isEmpty())
            m_desk.captureText(*content.text, tag);
        return;
    }
    if (content.otherImageAsPng && wanted)
        m_desk.captureImage(*content.otherImageAsPng, tag);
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
            // An unread file still leaves its path as a text item, without a source tag, and the
            // loop goes on.
            m_desk.captureText(path, std::nullopt);
            break;
        case BoundedRead::Result::failed:
            m_desk.captureText(path, std::nullopt);
            break;
        }
    }
}

} // namespace vemba
