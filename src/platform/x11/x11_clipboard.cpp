/*
 * Reads and writes the X11 clipboard for the bridge, through Qt where a direct answer will do and
 * through a SelectionReader for content another process owns. The single-format getters go through
 * currentData() and return nothing when there is no clipboard or no such format. Both capture and
 * save reads end in readClipboard(), which treats this process's own content separately. The
 * writers build a QMimeData and pass it to setClipboard(), which takes it over in either outcome.
 * Sensitive content carries the kHint format with the value "secret", the same mark that
 * clipboardShouldBeIgnored() looks for.
 */
#include "platform/x11/x11_platform_bridge.h"
#include "platform/x11/x11_selection_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace vemba {

namespace {

// Null unless the running application is a QGuiApplication. With a plain QCoreApplication, or none
// at all, the callers turn this into an empty answer or false.
QClipboard* systemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// The returned data belongs to the clipboard: use it at once, do not keep or delete it, and copy
// what is needed before setting new content.
const QMimeData* currentData()
{
    QClipboard* clipboard = systemClipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

const QString kHint = QString::fromLatin1(X11PlatformBridge::kPasswordHintFormat);

} // namespace

qint64 X11PlatformBridge::clipboardSequence()
{
    // 0 stands for no clipboard, whatever m_sequence holds.
    return systemClipboard() ? m_sequence : 0;
}

QStringList X11PlatformBridge::clipboardFilePaths()
{
    QStringList paths;
    const QMimeData* data = currentData();
    if (!data || !data->hasUrls())
        return paths;
    // Web addresses and other remote URLs are skipped, so the list can be empty even though the
    // clipboard has URLs.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool X11PlatformBridge::clipboardShouldBeIgnored()
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    // Content this process put there is ignored whether or not it has the hint, so the app does
    // not pick up its own writes.
    if (clipboard->ownsClipboard())
        return true;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    // Trimming lets a value with a trailing newline, "secret\n", match too.
    return data && data->hasFormat(kHint) && data->data(kHint).trimmed() == "secret";
}

std::optional<QByteArray> X11PlatformBridge::clipboardImageAsPng()
{
    const QMimeData* data = currentData();
    if (!data || !data->hasImage())
        return std::nullopt;
    return x11::pngOf(qvariant_cast<QImage>(data->imageData()));
}

std::optional<QByteArray> X11PlatformBridge::clipboardData(const QString& mimeType)
{
    const QMimeData* data = currentData();
    if (!data || !data->hasFormat(mimeType))
        return std::nullopt;
    return data->data(mimeType);
}

std::optional<QString> X11PlatformBridge::clipboardText()
{
    const QMimeData* data = currentData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void X11PlatformBridge::readClipboardForCapture(qint64 maxBytes, std::function<void(ClipboardContent)> done)
{
    readClipboard(maxBytes, false, std::move(done));
}

void X11PlatformBridge::readClipboardForSave(qint64 maxBytes, std::function<void(ClipboardContent)> done)
{
    readClipboard(maxBytes, true, std::move(done));
}

// The callback may run before this returns (no clipboard, or own content) or later from the event
// loop (foreign content), so a caller must have its state ready before calling.
void X11PlatformBridge::readClipboard(qint64 maxBytes, bool forSave, std::function<void(ClipboardContent)> done)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return done({});
    if (clipboard->ownsClipboard()) {
        // Written by this process: known here, without asking the server.
        if (forSave)
            return done(clipboardContentThrough(*this, true));
        // A capture gets no content for the app's own writes, just the ignore flag; a save,
        // handled above, does get the content.
        ClipboardContent own;
        own.ignore = true;
        return done(std::move(own));
    }
    // Created on the first foreign read and kept for later ones.
    if (!m_selectionReader)
        m_selectionReader = std::make_unique<x11::SelectionReader>();
    m_selectionReader->read(
        maxBytes,
        [this, done = std::move(done)](ClipboardContent content) {
            // Queued, so the callback runs from the event loop and not inside the reader's own
            // call. With the bridge as context, Qt drops the call if the bridge is destroyed
            // first.
            QMetaObject::invokeMethod(
                this, [done, content = std::move(content)] { done(content); }, Qt::QueuedConnection);
        },
        forSave ? x11::SelectionReader::Purpose::save : x11::SelectionReader::Purpose::capture);
}

// Takes ownership of the data: Qt's clipboard owns it once set, and it is deleted here when there
// is no clipboard. Callers must not touch it afterwards, even on false.
bool X11PlatformBridge::setClipboard(QMimeData* data)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard) {
        delete data;
        return false;
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    return true;
}

bool X11PlatformBridge::clearClipboard()
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    clipboard->clear(QClipboard::Clipboard);
    return true;
}

bool X11PlatformBridge::writeTextToClipboard(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    return setClipboard(data);
}

bool X11PlatformBridge::writeSensitiveTextToClipboard(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(kHint, "secret");
    return setClipboard(data);
}

bool X11PlatformBridge::writeDataToClipboard(const QString& mimeType, const QByteArray& bytes)
{
    auto* data = new QMimeData;
    data->setData(mimeType, bytes);
    return setClipboard(data);
}

bool X11PlatformBridge::writeFileToClipboard(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    auto* data = new QMimeData;
    data->setUrls({url});
    // What GNOME-style file managers read to paste a copied file.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    return setClipboard(data);
}

bool X11PlatformBridge::markClipboardSensitive()
{
    const QMimeData* current = currentData();
    if (!current)
        return false;
    // X11 has no marks on foreign content: the same content is offered again by this
    // process, with the hint added.
    auto* data = new QMimeData;
    // The bytes of each format are copied before setClipboard() replaces the content that current
    // points to. An existing hint is left out because its value is set anew below.
    for (const QString& format : current->formats())
        if (format != kHint)
            data->setData(format, current->data(format));
    data->setData(kHint, "secret");
    return setClipboard(data);
}

} // namespace vemba
