// Tag operations over the whole store, with the controller's rules: the reserved
// "secret" machine tag and the user's custom tag list in the settings.
#include "core/ecma_regex.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

#include <memory>

namespace vemba {

void LocalDeskRepo::addCustomTag(const QString& name)
{
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    const QString normalised = blanks.replaceAll(name.trimmed().toLower(), QStringLiteral("-"));
    if (normalised.isEmpty())
        return;
    if (m_prefs.customTags.contains(normalised))
        return;
    // A tag that would make the settings file too large to read back is not added.
    keepSetting([&](DeskPreferences& p) { addToOrderedSet(p.customTags, normalised); });
    notify();
}

TagFrequencies LocalDeskRepo::tagFrequencies(bool vaultOnly) const
{
    TagFrequencies out;
    if (m_db)
        withFullTextRepair([&] { out = m_db->tagFrequencies(vaultOnly); });
    if (m_reader)
        m_frequencies = ReadFrequencies{vaultOnly, out};
    return withCustomTags(std::move(out));
}

TagFrequencies LocalDeskRepo::withCustomTags(TagFrequencies read) const
{
    for (const QString& name : m_prefs.customTags)
        if (!read.user.contains(name))
            read.user.insert(name, 0);
    return read;
}

TagFrequencies LocalDeskRepo::followTagFrequencies(bool vaultOnly) const
{
    if (!m_reader || !m_frequencies || m_frequencies->vaultOnly != vaultOnly)
        return tagFrequencies(vaultOnly);
    // Every item's tags are read, about 0.1 s at 100,000 items: on the reader, not at each
    // change of the store (each copy, each batch the engine stores) on the UI thread.
    // A read still running for an earlier change is superseded by this one in its lane.
    if (m_frequencies->stale) {
        m_frequencies->stale = false;
        auto* desk = const_cast<LocalDeskRepo*>(this);
        QPointer<LocalDeskRepo> self(desk);
        desk->readStore(StoreReader::Lane::tags, [self, vaultOnly](VembaDb& reader) -> StoreReader::Continuation {
            auto read = std::make_shared<TagFrequencies>(reader.tagFrequencies(vaultOnly));
            return [self, vaultOnly, read] {
                if (!self || !self->m_frequencies || self->m_frequencies->vaultOnly != vaultOnly)
                    return;
                ReadFrequencies& held = *self->m_frequencies;
                if (held.read.machine == read->machine && held.read.user == read->user)
                    return;
                held.read = std::move(*read);
                self->notify();
            };
        });
    }
    return withCustomTags(m_frequencies->read);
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
    return syncEnabled() ? std::optional<qint64>(ownStamp()) : std::nullopt;
}

// A rewrite of more items than this runs on the store's worker: a tag carried by tens of
// thousands of items takes seconds to rewrite together with their search rows.
constexpr int kTagRewriteOnWorker = 2000;

int LocalDeskRepo::rewriteTag(const QString& tag, std::function<int(VembaDb&)> rewrite,
                              std::function<void()> editCustomTags)
{
    if (!m_db) {
        editCustomTags();
        refreshWindow();
        notify();
        return 0;
    }
    const int carrying = countTags({tag}, false).value(tag, 0);
    auto changed = std::make_shared<int>(0);
    auto written = std::make_shared<bool>(false);
    // Like every edit, it waits on the worker when another process holds the store's
    // write lock, instead of holding this thread for the busy time-out and failing.
    writeSoonOrLater([rewrite = std::move(rewrite), changed](VembaDb& db) { *changed = rewrite(db); },
                     [this, changed, written, editCustomTags = std::move(editCustomTags)] {
                         *written = true;
                         editCustomTags();
                         refreshWindow();
                         notify();
                         if (*changed > 0)
                             m_sync.kickSync();
                     },
                     carrying > kTagRewriteOnWorker);
    // Left to the worker, the items carrying the tag now stand for those it will change.
    return *written ? *changed : carrying;
}

int LocalDeskRepo::renameTag(const QString& from, const QString& to, bool user)
{
    if (guardSecretTagOp(from, user) || guardSecretTagOp(to, user))
        return 0;
    return rewriteTag(
        from, [from, to, user, pushAt = tagPushTime()](VembaDb& db) { return db.renameTag(from, to, user, pushAt); },
        [this, from, to, user] {
            const QStringList before = m_prefs.customTags;
            if (user && m_prefs.customTags.removeOne(from)) {
                addToOrderedSet(m_prefs.customTags, to);
                // The items carry the new name already; a longer name that would make the
                // settings file too large to read back leaves the list as it was.
                if (!m_prefs.fitsFile())
                    m_prefs.customTags = before;
                savePrefs();
            }
        });
}

int LocalDeskRepo::deleteTag(const QString& tag, bool user)
{
    if (guardSecretTagOp(tag, user))
        return 0;
    return rewriteTag(
        tag, [tag, user, pushAt = tagPushTime()](VembaDb& db) { return db.deleteTag(tag, user, pushAt); },
        [this, tag, user] {
            if (user && m_prefs.customTags.removeOne(tag))
                savePrefs();
        });
}

} // namespace vemba
