#pragma once

#include "core/clock.h"
#include "model/query_window.h"
#include "model/vemba_repo.h"

#include <QList>
#include <QSet>
#include <optional>

namespace vemba {

// Counts of machine and user tags over a list of items (Vault items only when asked);
// an entry listed twice on one item counts twice.
TagFrequencies tagFreqOf(const QList<Vemba>& items, bool vaultOnly);
// Renames `from` to `to` (or drops it when `to` is absent or empty) in the user tags or
// the machine tags of every item that carries it exactly; answers the number changed.
// The machine tag "secret" is never renamed or removed.
int retagInPlace(QList<Vemba>& items, const QString& from, const std::optional<QString>& to, bool user);

// A repository over a plain list in memory: no store, no blob files, no sync. The
// design gallery shows the popup on it and the tests drive the popup with it. Edits
// change the list in place and last for the life of the object.
class MemoryRepo : public VembaRepo {
  public:
    // `clipboard` receives what putOnClipboard writes; none writes nothing.
    explicit MemoryRepo(PlatformBridge* clipboard = nullptr, const Clock& clock = SystemClock::instance());

    // Fills the list with the ten demo items, dated back from now.
    void load() override;

    QList<Vemba> visible() const override;
    int matchCount() const override;
    bool hasMore() const override;
    void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                  SortMode sort) override;
    void loadMore() override;

    void promote(const Vemba& item, bool promoted) override;
    void deleteItem(const Vemba& item) override;
    void restore(const Vemba& item, const std::optional<QByteArray>& blob) override;
    void updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                    const std::optional<QString>& note, const std::optional<QStringList>& tags,
                    const std::optional<QString>& content) override;
    void putOnClipboard(const Vemba& item) override;
    // A note of the text alone, or with the files' names and sizes (their bytes are not kept).
    bool createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                    const std::optional<QString>& title, const QStringList& userTags) override;

    bool ensureBlob(const Vemba& item) override;
    std::optional<QByteArray> blobBytes(const Vemba& item) override;
    std::optional<QString> localImagePath(const Vemba& item) override;

    TagFrequencies tagFrequencies(bool vaultOnly = false) const override;
    QMap<QString, int> tagCounts(const QStringList& tags, bool vaultOnly) const override;
    int renameTag(const QString& from, const QString& to, bool user) override;
    int deleteTag(const QString& tag, bool user) override;
    void addCustomTag(const QString& name) override;

    SyncState sync() const override;
    VembaSync vembaSync(const Vemba& item) const override;
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl) override;

    QList<Reminder> remindersFor(const QString& uid) const override;
    std::optional<qint64> addReminder(const QString& uid, qint64 at) override;
    void clearReminder(qint64 id) override;

    // A copy of the items in list order.
    QList<Vemba> all() const { return m_items; }
    // Replaces the whole list (tests and the demo subclasses seed it this way).
    void setItems(QList<Vemba> items);
    const QSet<QString>& customTags() const { return m_customTags; }
    const QueryWindow& queryWindow() const { return m_window; }

  protected:
    // Puts `item` in place of the first entry with its uid; nothing when there is none.
    void replace(const Vemba& item);
    qint64 now() const { return m_clock.nowSecs(); }
    PlatformBridge* clipboardBridge() const override { return m_clipboard; }
    // Every change of the list goes through here, so the page is filtered once per change.
    void changed() { m_page.reset(); }

  private:
    const QueryWindow::Page& page() const;

    PlatformBridge* m_clipboard;
    const Clock& m_clock;
    QList<Vemba> m_items;
    QSet<QString> m_customTags;
    QList<Reminder> m_reminders;
    qint64 m_nextId = 1;
    QueryWindow m_window;
    // The filter of the current query over the current list; dropped by every change.
    mutable std::optional<QueryWindow::Page> m_page;
};

} // namespace vemba
