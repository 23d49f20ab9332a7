/*
 * Words the popup's short notices and builds them as toasts. The functions only return a Toast, so
 * the caller has to put it in a ToastQueue. They share shortToast(), which fixes the duration; an
 * undoable deletion takes just its text from here, through deletedText(). The file also words a
 * future time and the question before a Vault delete.
 */
#include "ui/popup/logic/popup_toasts.h"

#include "ui/popup/logic/row_decisions.h"

#include <QStringList>

namespace vemba::popup {
namespace toasts {
namespace {

Toast shortToast(const QString& text, ToastSeverity severity, Glyph icon, ToastArt art = ToastArt::glyph)
{
    // No action label and an empty callback: these toasts offer nothing to press.
    return makeToast(ToastMsg{text, severity, icon, art, std::nullopt, {}, kShortMs});
}

} // namespace

Toast copied(Kind kind)
{
    return shortToast(kind == Kind::photo ? QStringLiteral("Image copied") : QStringLiteral("Copied to clipboard"),
                      ToastSeverity::success, glyph::success);
}

Toast copiedAs(const QString& label)
{
    return shortToast(QStringLiteral("Copied as ") + label, ToastSeverity::success, glyph::success);
}

Toast promoted(bool intoVault)
{
    return shortToast(intoVault ? QStringLiteral("Promoted to Vault") : QStringLiteral("Removed from Vault"),
                      ToastSeverity::accent, glyph::gem, ToastArt::gemMark);
}

Toast removedFromVault()
{
    // Same words as promoted(false), but neutral and with the trash glyph, since here the item was
    // deleted and not just taken out.
    return shortToast(QStringLiteral("Removed from Vault"), ToastSeverity::neutral, glyph::trash);
}

Toast saved(const QString& text)
{
    return shortToast(text, ToastSeverity::success, glyph::success);
}

Toast attachmentsKept(const QString& message)
{
    return shortToast(message, ToastSeverity::neutral, glyph::info);
}

Toast reminderSet(qint64 remindAtMs, qint64 nowMs)
{
    return shortToast(QStringLiteral("Reminder set for ") + relativeFromNow(remindAtMs, nowMs), ToastSeverity::success,
                      glyph::reminder);
}

Toast warning(const QString& text)
{
    return shortToast(text, ToastSeverity::warning, glyph::warning);
}

Toast savedPathCopied()
{
    return shortToast(QStringLiteral("Saved \u00b7 path copied"), ToastSeverity::success, glyph::download);
}

Toast created(bool inVault)
{
    return shortToast(inVault ? QStringLiteral("Created in Vault") : QStringLiteral("Created"), ToastSeverity::success,
                      glyph::check);
}

Toast retrying(int count)
{
    return shortToast(QStringLiteral("Retrying %1 items").arg(count), ToastSeverity::neutral, glyph::retry);
}

QString deletedText(int count, bool bulk)
{
    // The flag decides, not the count: a bulk delete of one item reads "1 deleted".
    return bulk ? QStringLiteral("%1 deleted").arg(count) : QStringLiteral("Deleted");
}

} // namespace toasts

QString relativeFromNow(qint64 atMs, qint64 nowMs)
{
    const qint64 d = atMs - nowMs;
    // Also catches times already past, whose difference is negative. Below this point at least one
    // whole minute is left, so at least one of the values is positive and the text is never empty.
    if (d / 60'000 < 1)
        return QStringLiteral("less than a minute from now");
    const qint64 months = d / 2'592'000'000;
    const qint64 minutesLeft = d / 60'000 - months * 43'200;
    // 100,000 minutes are 2 months (86,400) with 13,600 left, which is 9 days, 10 hours and 40
    // minutes; the result is "2 months, 9 days from now".
    const qint64 values[] = {months, minutesLeft / 1440, (minutesLeft % 1440) / 60, minutesLeft % 60};
    const char* const units[] = {"month", "day", "hour", "minute"};
    QStringList parts;
    for (int i = 0; i < 4 && parts.size() < 2; ++i) {
        // Zeros are skipped without using up one of the two places, so a day and five minutes
        // reads "1 day, 5 minutes from now".
        if (values[i] <= 0)
            continue;
        parts << QStringLiteral("%1 %2%3").arg(values[i]).arg(QLatin1String(units[i])).arg(values[i] == 1 ? "" : "s");
    }
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" from now");
}

QString vaultDeleteMessage(const Vemba& item)
{
    return QStringLiteral("This permanently removes \u201c") + safeDisplayTitle(item) +
           QStringLiteral("\u201d from your vault. This can\u2019t be undone.");
}

} // namespace vemba::popup
