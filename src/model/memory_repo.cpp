#include "model/memory_repo.h"

#include <algorithm>

namespace vemba {

TagFrequencies tagFreqOf(const QList<Vemba>& items, bool vaultOnly)
{
    TagFrequencies out;
    for (const Vemba& v : items) {
        if (vaultOnly && !v.promoted)
            continue;
        for (const QString& t : v.tags)
            ++out.machine[t];
        for (const QString& t : v.userTags)
            ++out.user[t];
    }
    return out;
}

int retagInPlace(QList<Vemba>& items, const QString& from, const std::optional<QString>& to, bool user)
{
    const QString secret = QStringLiteral("secret");
    if (!user && (from.toLower() == secret || (to && to->toLower() == secret)))
        return 0;
    int changed = 0;
    for (Vemba& v : items) {
        const QStringList& old = user ? v.userTags : v.tags;
        if (!old.contains(from))
            continue;
        QStringList next;
        for (const QString& t : old) {
            QString entry = t;
            if (t == from) {
                if (!to || to->isEmpty())
                    continue;
                entry = *to;
            }
            if (!next.contains(entry))
                next << entry;
        }
        VembaChanges c;
        if (user)
            c.userTags = next;
        else
            c.tags = next;
        v = v.copyWith(c);
        ++changed;
    }
    return changed;
}

MemoryRepo::MemoryRepo(PlatformBridge* clipboard, const Clock& clock)
    : m_clipboard(clipboard), m_clock(clock), m_window([this] { return m_items; })
{
}

void MemoryRepo::load()
{
    const qint64 t = now();
    auto item = [t](const char* uid, qint64 age, Kind kind, bool promoted, qint64 size, const char* device) {
        Vemba v;
        v.uid = QString::fromLatin1(uid);
        v.createdAt = v.updatedAt = t - age;
        v.kind = kind;
        v.source = Source::clipboard;
        v.promoted = promoted;
        v.byteSize = size;
        v.device = QString::fromUtf8(device);
        return v;
    };
    auto withText = [](Vemba v, const QString& content) {
        v.content = content;
        v.preview = content;
        return v;
    };

    QList<Vemba> demo;
    demo << withText(item("1", 120, Kind::string, false, 0, "ThinkPad X1"),
                     QStringLiteral("aws s3 sync ./dist s3://vemba-assets --delete --cache-control max-age=31536000 "
                                    "--exclude \"*.map\""));
    demo << withText(item("2", 480, Kind::string, false, 0, "ThinkPad X1"),
                     QStringLiteral("git rebase -i HEAD~3 --autosquash --rebase-merges origin/main"));
    {
        Vemba v = item("3", 840, Kind::photo, false, 1'468'006, "ThinkPad X1");
        v.title = QStringLiteral("Screenshot \u00b7 2560 \u00d7 1440");
        v.blobKey = QStringLiteral("demo");
        demo << v;
    }
    {
        Vemba v = withText(item("4", 900, Kind::string, true, 0, "Ubuntu Desktop"),
                           QStringLiteral("kubectl apply -f staging/ && kubectl rollout status deploy/api"));
        v.title = QStringLiteral("Staging deploy command");
        v.userTags = {QStringLiteral("ops"), QStringLiteral("deploy")};
        demo << v;
    }
    {
        Vemba v = withText(item("5", 1200, Kind::string, false, 0, "Ubuntu Desktop"),
                           QStringLiteral("sk_live_73QpTs9WvHn4KjLc8MxGd2RfYb6NzAe5U"));
        v.title = QStringLiteral("Stripe secret key");
        v.tags = {QStringLiteral("secret")};
        demo << v;
    }
    {
        Vemba v = item("6", 3600, Kind::file, false, 86'016, "Ubuntu Desktop");
        v.filename = v.preview = QStringLiteral("q3-forecast-regional-breakdown-FINAL-v4.xlsx");
        v.blobKey = QStringLiteral("demo");
        demo << v;
    }
    demo << withText(item("7", 7200, Kind::string, false, 0, "Ubuntu Desktop"),
                     QStringLiteral("docker compose up -d --build --remove-orphans"));
    demo << withText(item("8", 10'800, Kind::string, false, 0, "ThinkPad X1"),
                     QStringLiteral("ssh -i ~/.ssh/vemba_ed25519 -p 2202 deploy@10.0.4.17"));
    {
        Vemba v = withText(item("9", 86'400, Kind::string, true, 0, "Ubuntu Desktop"),
                           QStringLiteral("WireGuard endpoint 51820, persistent keepalive 25"));
        v.title = QStringLiteral("VPN config notes");
        demo << v;
    }
    demo << withText(item("10", 9000, Kind::other, false, 0, "Ubuntu Desktop"), QStringLiteral("application/octet-stream"));
    setItems(demo);
}

void MemoryRepo::setItems(QList<Vemba> items)
{
    m_items = std::move(items);
    changed();
}

const QueryWindow::Page& MemoryRepo::page() const
{
    if (!m_page)
        m_page = m_window.page();
    return *m_page;
}

QList<Vemba> MemoryRepo::visible() const
{
    return page().visible;
}

int MemoryRepo::matchCount() const
{
    return page().matchCount;
}

bool MemoryRepo::hasMore() const
{
    return page().hasMore;
}

void MemoryRepo::setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                          SortMode sort)
{
    m_window.setQuery(query, scope, from, to, sort);
    changed();
}

void MemoryRepo::loadMore()
{
    m_window.loadMore();
    changed();
}

void MemoryRepo::replace(const Vemba& item)
{
    for (Vemba& v : m_items) {
        if (v.uid == item.uid) {
            v = item;
            changed();
            return;
        }
    }
}

void MemoryRepo::promote(const Vemba& item, bool promoted)
{
    VembaChanges c;
    c.promoted = promoted;
    c.updatedAt = now();
    replace(item.copyWith(c));
}

void MemoryRepo::deleteItem(const Vemba& item)
{
    m_items.removeIf([&](const Vemba& v) { return v.uid == item.uid; });
    changed();
}

void MemoryRepo::restore(const Vemba& item, const std::optional<QByteArray>& /*blob*/)
{
    for (const Vemba& v : m_items)
        if (v.uid == item.uid)
            return;
    m_items.append(item);
    changed();
}

void MemoryRepo::updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                            const std::optional<QString>& note, const std::optional<QStringList>& tags,
                            const std::optional<QString>& content)
{
    VembaChanges c;
    c.userTags = userTags;
    c.title = title;
    c.note = note;
    c.tags = tags;
    // A secret's text is never replaced from outside.
    if (!item.isSecret())
        c.content = content;
    c.updatedAt = now();
    replace(item.copyWith(c));
}

void MemoryRepo::putOnClipboard(const Vemba& item)
{
    if (const std::optional<QString> text = textOf(item))
        VembaRepo::putTextOnClipboard(*text, false);
}

bool MemoryRepo::createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                            const std::optional<QString>& title, const QStringList& userTags)
{
    if (content.trimmed().isEmpty() && files.isEmpty())
        return false;
    qint64 bytes = 0;
    for (const FileToAttach& f : files)
        bytes += f.bytes.size();
    if (bytes > maxItemBytes())
        return false;
    Vemba v;
    v.uid = QStringLiteral("note-%1").arg(m_nextId++);
    v.createdAt = v.updatedAt = now();
    v.source = Source::upload;
    v.promoted = toVault;
    v.userTags = userTags;
    if (const QString t = title.value_or(QString()).trimmed(); !t.isEmpty())
        v.title = t;
    if (!content.trimmed().isEmpty())
        v.content = v.preview = content;
    for (const FileToAttach& f : files)
        v.attachments << Attachment{QStringLiteral("att-%1").arg(m_nextId++), f.name, f.mime, f.bytes.size()};
    if (!v.preview && !v.attachments.isEmpty())
        v.preview = v.attachments.first().name;
    v.byteSize = files.isEmpty() ? content.toUtf8().size() : bytes;
    m_items.prepend(v);
    changed();
    return true;
}

bool MemoryRepo::ensureBlob(const Vemba&)
{
    return false;
}

std::optional<QByteArray> MemoryRepo::blobBytes(const Vemba&)
{
    return std::nullopt;
}

std::optional<QString> MemoryRepo::localImagePath(const Vemba&)
{
    return std::nullopt;
}

TagFrequencies MemoryRepo::tagFrequencies(bool vaultOnly) const
{
    TagFrequencies out = tagFreqOf(m_items, vaultOnly);
    for (const QString& t : m_customTags)
        if (!out.user.contains(t))
            out.user.insert(t, 0);
    return out;
}

QMap<QString, int> MemoryRepo::tagCounts(const QStringList& tags, bool vaultOnly) const
{
    QMap<QString, int> out;
    for (const QString& tag : tags) {
        // The item's own tag lists, not its display tags: those leave "secret" out, and
        // the Secrets collection counts exactly that tag.
        int n = 0;
        for (const Vemba& v : m_items)
            if ((!vaultOnly || v.promoted) && (v.tags.contains(tag) || v.userTags.contains(tag)))
                ++n;
        if (n > 0)
            out.insert(tag, n);
    }
    return out;
}

int MemoryRepo::renameTag(const QString& from, const QString& to, bool user)
{
    const int n = retagInPlace(m_items, from, to, user);
    changed();
    return n;
}

int MemoryRepo::deleteTag(const QString& tag, bool user)
{
    m_customTags.remove(tag);
    const int n = retagInPlace(m_items, tag, std::nullopt, user);
    changed();
    return n;
}

void MemoryRepo::addCustomTag(const QString& name)
{
    if (!name.isEmpty())
        m_customTags.insert(name);
}

SyncState MemoryRepo::sync() const
{
    return SyncState::synced();
}

VembaSync MemoryRepo::vembaSync(const Vemba&) const
{
    return VembaSync::synced;
}

QCoro::Task<ShareLink> MemoryRepo::createShare(Vemba, bool, std::chrono::seconds)
{
    throw ShareException(QStringLiteral("sharing not available on this repo"));
    co_return ShareLink{};
}

QList<Reminder> MemoryRepo::remindersFor(const QString& uid) const
{
    QList<Reminder> out;
    for (const Reminder& r : m_reminders)
        if (r.vembaUid == uid)
            out << r;
    std::stable_sort(out.begin(), out.end(),
                     [](const Reminder& a, const Reminder& b) { return a.remindAt < b.remindAt; });
    return out;
}

std::optional<qint64> MemoryRepo::addReminder(const QString& uid, qint64 at)
{
    const qint64 id = m_nextId++;
    m_reminders << Reminder{id, uid, at, std::nullopt};
    return id;
}

void MemoryRepo::clearReminder(qint64 id)
{
    m_reminders.removeIf([id](const Reminder& r) { return r.id == id; });
}

} // namespace vemba
