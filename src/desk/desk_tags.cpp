// Tag operations over the whole store, with the controller's rules: the reserved
// "secret" machine tag and the user's custom tag list in the settings.
#include "core/ecma_regex.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

namespace vemba {

void LocalDeskRepo::addCustomTag(const QString& name)
{
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    const QString normalised = blanks.replaceAll(name.trimmed().toLower(), QStringLiteral("-"));
    if (normalised.isEmpty())
        return;
    if (!addToOrderedSet(m_prefs.customTags, normalised))
        return;
    savePrefs();
    notify();
}

TagFrequencies LocalDeskRepo::tagFrequencies(bool vaultOnly) const
{
    TagFrequencies out;
    if (m_db)
        withFullTextRepair([&] { out = m_db->tagFrequencies(vaultOnly); });
    for (const QString& name : m_prefs.customTags)
        if (!out.user.contains(name))
            out.user.insert(name, 0);
    return out;
}

QMap<QString, int> LocalDeskRepo::tagCounts(const QStringList& tags, bool vaultOnly) const
{
    return m_db ? countTags(tags, vaultOnly) : QMap<QString, int>();
}

bool LocalDeskRepo::guardSecretTagOp(const QString& tag, bool user) const
{
    // The machine tag "secret" drives masking and clipboard scrubbing; the tag
    // manager must not rename it away or turn another tag into it.
    return !user && tag.toLower() == QStringLiteral("secret");
}

std::optional<qint64> LocalDeskRepo::tagPushTime() const
{
    // While sync is on, the items a tag rewrite changes go out like any other edit.
    return syncEnabled() ? std::optional<qint64>(now()) : std::nullopt;
}

int LocalDeskRepo::renameTag(const QString& from, const QString& to, bool user)
{
    if (guardSecretTagOp(from, user) || guardSecretTagOp(to, user))
        return 0;
    const int n = m_db ? m_db->renameTag(from, to, user, tagPushTime()) : 0;
    if (user && m_prefs.customTags.removeOne(from)) {
        addToOrderedSet(m_prefs.customTags, to);
        savePrefs();
    }
    refreshWindow();
    notify();
    if (n > 0)
        m_sync.kickSync();
    return n;
}

int LocalDeskRepo::deleteTag(const QString& tag, bool user)
{
    if (guardSecretTagOp(tag, user))
        return 0;
    const int n = m_db ? m_db->deleteTag(tag, user, tagPushTime()) : 0;
    if (user && m_prefs.customTags.removeOne(tag))
        savePrefs();
    refreshWindow();
    notify();
    if (n > 0)
        m_sync.kickSync();
    return n;
}

} // namespace vemba
