#include "platform/x11/x11_platform_bridge.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace vemba {

namespace {

QClipboard* systemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

const QMimeData* currentData()
{
    QClipboard* clipboard = systemClipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

const QString kHint = QString::fromLatin1(X11PlatformBridge::kPasswordHintFormat);

} // namespace

qint64 X11PlatformBridge::clipboardSequence()
{
    return systemClipboard() ? m_sequence : 0;
}

QStringList X11PlatformBridge::clipboardFilePaths()
{
    QStringList paths;
    const QMimeData* data = currentData();
    if (!data || !data->hasUrls())
        return paths;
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
    if (clipboard->ownsClipboard())
        return true;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(kHint) && data->data(kHint).trimmed() == "secret";
}

std::optional<QByteArray> X11PlatformBridge::clipboardImageAsPng()
{
    const QMimeData* data = currentData();
    if (!data || !data->hasImage())
        return std::nullopt;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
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
    for (const QString& format : current->formats())
        if (format != kHint)
            data->setData(format, current->data(format));
    data->setData(kHint, "secret");
    return setClipboard(data);
}

} // namespace vemba
