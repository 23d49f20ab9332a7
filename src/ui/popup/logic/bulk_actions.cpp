/*
 * Joins the texts of several selected items into one string, and words the toasts and the delete
 * question that go with bulk actions. The join runs in two passes: the first sorts the selection
 * into list order, the second picks the texts that may go in and counts them. The rest is wording
 * and a three-step separator cycle. Nothing here keeps state, and the repository is only asked for
 * texts.
 */
#include "ui/popup/logic/bulk_actions.h"

#include <algorithm>

namespace vemba::popup {

QString nextCombineSeparator(const QString& separator)
{
    if (separator == QStringLiteral("\n"))
        return QStringLiteral(" ");
    if (separator == QStringLiteral(" "))
        return QStringLiteral(", ");
    // Comma goes back to newline, and so does a string outside the cycle, so the next step starts
    // from a known separator.
    return QStringLiteral("\n");
}

QString combineSeparatorLabel(const QString& separator)
{
    if (separator == QStringLiteral(" "))
        return QStringLiteral("space");
    if (separator == QStringLiteral(", "))
        return QStringLiteral("comma");
    return QStringLiteral("newline");
}

std::optional<JoinedText> joinSelectedText(const VembaRepo& repo, const QList<Vemba>& selected,
                                           const QList<Vemba>& results, const QString& separator)
{
    if (selected.isEmpty())
        return std::nullopt;
    // List order first; items that left the list keep their selection order after it.
    QList<std::pair<qsizetype, Vemba>> ordered;
    // Items missing from the results are numbered from results.size() up, so they sort behind
    // every listed row: with 5 results, two missing items get 5 and 6.
    qsizetype extra = results.size();
    for (const Vemba& item : selected) {
        qsizetype key = -1;
        for (qsizetype i = 0; i < results.size() && key < 0; ++i)
            if (results[i].uid == item.uid)
                key = i;
        ordered.append({key >= 0 ? key : extra++, item});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Counts the whole selection, not just its text items: a secret picked together with one
    // non-text item is still left out.
    const bool alone = selected.size() == 1;
    QStringList texts;
    bool sensitive = false;
    for (const auto& [key, item] : ordered) {
        if (item.kind != Kind::string)
            continue;
        if (item.isSecret() && !alone)
            continue;
        const std::optional<QString> text = repo.textOf(item);
        if (!text || text->isEmpty())
            continue;
        texts << *text;
        sensitive = sensitive || item.isSecret();
    }
    if (texts.isEmpty())
        return std::nullopt;
    const int used = int(texts.size());
    // Whatever gave no text counts as skipped, be it a non-text item, a secret or an empty text: 4
    // selected with 1 used gives 3.
    return JoinedText{texts.join(separator), sensitive, used, int(selected.size()) - used};
}

namespace toasts {
namespace {
Toast make(const QString& text, ToastSeverity severity, Glyph icon)
{
    return makeToast(ToastMsg{text, severity, icon, ToastArt::glyph, std::nullopt, {}, 2400});
}
} // namespace

Toast bulkCopied(int used, int skipped)
{
    const QString text = skipped > 0 ? QStringLiteral("Copied %1 text items as one (%2 skipped)").arg(used).arg(skipped)
                                     : QStringLiteral("Copied %1 items as one").arg(used);
    return make(text, ToastSeverity::success, glyph::copy);
}

Toast nothingToMerge()
{
    return make(QStringLiteral("Only text items can merge"), ToastSeverity::neutral, glyph::info);
}

Toast nothingToCombine()
{
    return make(QStringLiteral("Only text items can combine"), ToastSeverity::neutral, glyph::info);
}

Toast bulkPromoted(int count)
{
    return make(QStringLiteral("%1 promoted to Vault").arg(count), ToastSeverity::success, glyph::gem);
}

Toast alreadyInVault()
{
    return make(QStringLiteral("Already in your Vault"), ToastSeverity::neutral, glyph::info);
}

Toast bulkTagged(int count, const QString& tag)
{
    return make(QStringLiteral("Tagged %1 items #%2").arg(count).arg(tag), ToastSeverity::success, 0xE0EF);
}
} // namespace toasts

QString bulkDeleteTitle(int count)
{
    return QStringLiteral("Delete %1 items?").arg(count);
}

QString bulkDeleteMessage()
{
    return QStringLiteral("This includes items saved to your Vault. You can undo for a few seconds afterwards.");
}

} // namespace vemba::popup
