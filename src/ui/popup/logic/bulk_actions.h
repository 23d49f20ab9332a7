#pragma once

#include "model/vemba.h"
#include "model/vemba_repo.h"
#include "ui/popup/logic/toast_queue.h"

#include <QList>
#include <QString>
#include <optional>

namespace vemba::popup {

// The separators Combine cycles through: newline, one blank, comma and blank.
QString nextCombineSeparator(const QString& separator);
QString combineSeparatorLabel(const QString& separator);

// The selected texts joined for Copy and Combine.
struct JoinedText {
    QString text;
    bool sensitive = false;
    int used = 0;
    int skipped = 0;
    bool operator==(const JoinedText&) const = default;
};

// The selected items' texts in list order (items no longer among the results come
// after them, in selection order), joined by `separator`. Only text items with a
// non-empty text count. A secret's text goes in only when it is the one item
// selected (and then the clipboard write is sensitive): a secret never rides along
// unnoticed in a merge of several items. None when nothing gave text.
std::optional<JoinedText> joinSelectedText(const VembaRepo& repo, const QList<Vemba>& selected,
                                           const QList<Vemba>& results, const QString& separator);

// The toasts of the bulk bar.
namespace toasts {
Toast bulkCopied(int used, int skipped);
Toast nothingToMerge();   // Copy found no text
Toast nothingToCombine(); // Combine found no text
Toast bulkPromoted(int count);
Toast alreadyInVault();
Toast bulkTagged(int count, const QString& tag);
} // namespace toasts

// The question asked before a bulk delete that takes Vault items with it.
QString bulkDeleteTitle(int count);
QString bulkDeleteMessage();

} // namespace vemba::popup
