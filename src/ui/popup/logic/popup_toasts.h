#pragma once

#include "model/vemba.h"
#include "ui/popup/logic/toast_queue.h"

namespace vemba::popup {

// The toasts the popup's item actions post. Ordinary toasts last 2400 ms; the undo
// toasts of deletions are made by PendingUndos.
namespace toasts {

constexpr qint64 kShortMs = 2400;

inline const QString kCouldntOpenLink = QStringLiteral("Couldn't open link");
inline const QString kCouldntSaveFile = QStringLiteral("Couldn't save file");
inline const QString kCouldntCopy = QStringLiteral("Couldn't copy this item");
inline const QString kCouldntCreate = QStringLiteral("Couldn\u2019t create. Too large or empty");
inline const QString kAttachmentsTooLarge = QStringLiteral("Attachments kept as they were: over the size limit.");
inline const QString kAttachmentsOffline =
    QStringLiteral("Attachments kept as they were: connect to the internet and try again.");
inline const QString kAttachmentsUnsupported = QStringLiteral("Attachments kept as they were.");

// "Image copied" for a photo, else "Copied to clipboard".
Toast copied(Kind kind);
Toast copiedAs(const QString& label);
// Into the Vault or out of it; drawn with the filled gem mark.
Toast promoted(bool intoVault);
// After a confirmed delete of a Vault item, which cannot be undone.
Toast removedFromVault();
// "Saved", or "Saved to Vault" for an annotate capture.
Toast saved(const QString& text);
// Why the attachments of an edit were kept as they were.
Toast attachmentsKept(const QString& message);
Toast reminderSet(qint64 remindAtMs, qint64 nowMs);
// Failures: a file not on this device, a link or a save that failed, a refused note.
Toast warning(const QString& text);
Toast savedPathCopied();
Toast created(bool inVault);
Toast retrying(int count);

// The text of an undo toast: "Deleted" for one item, "3 deleted" for a bulk delete.
QString deletedText(int count, bool bulk);

} // namespace toasts

// A future time relative to now, as the reminder toast says it: the first two of
// months (30 days), days, hours and minutes that are not zero, then " from now".
QString relativeFromNow(qint64 atMs, qint64 nowMs);

// The question asked before a Vault item is deleted for good.
QString vaultDeleteMessage(const Vemba& item);

} // namespace vemba::popup
