#include "store/vemba_db.h"

#include "core/json.h"
#include "model/file_types.h"
#include "search/heuristic_tags.h"
#include "store/fts_rank.h"
#include "store/schema_sql.h"
#include "store/tag_migrations.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtDebug>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace vemba {

namespace {

bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The header and the schema: a file that is not a database, or one whose first pages
// are damaged, fails here. A few pages are read, whatever the size of the file.
sql::Status checkHeader(sql::Connection& db)
{
    sql::Statement schema = db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    if (schema.step() == sql::Statement::Step::error)
        return schema.status();
    return {};
}

// Every page, read once: quick_check answers "ok" for a sound database. It reads the
// whole file, so opening runs it only before it writes (an upgrade, the switch to WAL,
// a rebuild of the index); otherwise it runs once the app is up, on a read-only
// connection of its own.
sql::Status checkPages(sql::Connection& db)
{
    sql::Statement quick = db.prepare(QStringLiteral("PRAGMA quick_check(1)"));
    const auto step = quick.step();
    if (step == sql::Statement::Step::error)
        return quick.status();
    if (step != sql::Statement::Step::row || quick.text(0) != QStringLiteral("ok"))
        return {SQLITE_CORRUPT, quick.text(0)};
    return {};
}

// Whether opening will write to the file: its schema is behind this version's, or it is
// not in WAL mode yet. A file of this version opens with reads only.
bool opensWithWrites(sql::Connection& db, int schemaVersion)
{
    sql::Statement version = db.prepare(QStringLiteral("PRAGMA user_version"));
    if (version.step() != sql::Statement::Step::row || version.int64(0) < schemaVersion)
        return true;
    sql::Statement journal = db.prepare(QStringLiteral("PRAGMA journal_mode"));
    return journal.step() != sql::Statement::Step::row || journal.text(0).toLower() != QStringLiteral("wal");
}

StoreError openError(const QString& path, const sql::Status& status)
{
    // A full disk shows at opening as an I/O error (the journal cannot grow): say what it is.
    const int primary = status.code & 0xff;
    const bool full = (primary == SQLITE_IOERR || primary == SQLITE_FULL) &&
                      QStorageInfo(QFileInfo(path).absolutePath()).bytesAvailable() < 64 * 1024;
    const QString why = full ? QStringLiteral("the disk is full") : status.message;
    return StoreError(
        isDamage(status.code)
            ? damagedStoreMessage(path)
            : QStringLiteral("Vemba can't open its database at %1: %2").arg(QDir::toNativeSeparators(path), why),
        status.code);
}

} // namespace

// ---- Failures ----

bool StoreError::isDamage() const noexcept
{
    return vemba::isDamage(m_code);
}

QString damagedStoreMessage(const QString& path)
{
    return QStringLiteral("Vemba can't open its database: %1 is not a Vemba database or is damaged. "
                          "The file was left as it is.")
        .arg(QDir::toNativeSeparators(path));
}

void VembaDb::fail(const sql::Status& status)
{
    throw StoreError(QStringLiteral("The database reported an error: %1").arg(status.message), status.code);
}

void VembaDb::check(const sql::Status& status)
{
    if (!status.ok())
        fail(status);
}

sql::Statement VembaDb::stmt(const QString& sql)
{
    if (!m_db.isOpen())
        throw StoreError(QStringLiteral("The database is closed."), SQLITE_MISUSE);
    sql::Statement st = m_db.cached(sql);
    check(st.status());
    return st;
}

void VembaDb::exec(const QString& sql)
{
    if (!m_db.isOpen())
        throw StoreError(QStringLiteral("The database is closed."), SQLITE_MISUSE);
    if (m_opened)
        checkPagesBeforeWriting();
    check(m_db.exec(sql));
}

bool VembaDb::next(sql::Statement& st)
{
    switch (st.step()) {
    case sql::Statement::Step::row:
        return true;
    case sql::Statement::Step::done:
        return false;
    case sql::Statement::Step::error:
        break;
    }
    fail(st.status());
}

void VembaDb::run(sql::Statement& st)
{
    checkPagesBeforeWriting();
    check(st.run());
}

qint64 VembaDb::scalar(sql::Statement&& st, qint64 fallback)
{
    sql::Statement s = std::move(st);
    return next(s) ? s.int64(0) : fallback;
}

// ---- Opening ----

VembaDb::VembaDb(sql::Connection connection) : m_db(std::move(connection))
{
    m_fastRank = fts::registerRank(m_db.handle());
    // A row that INSERT OR REPLACE deletes then fires its delete triggers, as any other
    // deletion does: the tag index's rows of the replaced item go with it.
    m_db.exec(QStringLiteral("PRAGMA recursive_triggers = ON"));
}

VembaDb::~VembaDb() = default;

namespace {

bool logWithinLimit(const QString& dbFile)
{
    return QFileInfo(dbFile + QStringLiteral("-wal")).size() <= VembaDb::kLogKeepBytes;
}

} // namespace

bool VembaDb::shrinkLog()
{
    if (!m_db.isOpen() || m_inMemory)
        return true;
    const char* file = sqlite3_db_filename(m_db.handle(), "main");
    if (!file || !*file || logWithinLimit(QString::fromUtf8(file)))
        return true;
    // Readers still on an older snapshot are waited for a moment only: the log is then
    // folded in as far as they allow, and cut back when the fold is tried again.
    sqlite3_busy_timeout(m_db.handle(), 200);
    sqlite3_wal_checkpoint_v2(m_db.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(m_db.handle(), sql::kBusyTimeoutMs);
    return logWithinLimit(QString::fromUtf8(file));
}

bool VembaDb::shrinkLogOf(const QString& path)
{
    if (logWithinLimit(path))
        return true;
    sql::Status status;
    sql::Connection connection = sql::Connection::open(path, &status);
    if (!status.ok() || !connection.isOpen())
        return false;
    sqlite3_busy_timeout(connection.handle(), 0);
    // A connection that has read nothing yet does not know the file is in WAL mode, and
    // its checkpoint would do nothing.
    sqlite3_exec(connection.handle(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return logWithinLimit(path);
}

void VembaDb::dispose()
{
    m_db.close();
}

std::unique_ptr<VembaDb> VembaDb::open(const QString& path)
{
    sql::Status status;
    sql::Connection connection = sql::Connection::open(path, &status);
    if (!status.ok())
        throw StoreError(QStringLiteral("Vemba can't open its database at %1: %2")
                             .arg(QDir::toNativeSeparators(path), status.message),
                         status.code);
    status = checkHeader(connection);
    const bool checkFirst = status.ok() && opensWithWrites(connection, kSchemaVersion);
    if (checkFirst)
        status = checkPages(connection);
    if (!status.ok())
        throw openError(path, status);
    std::unique_ptr<VembaDb> db(new VembaDb(std::move(connection)));
    db->m_pages = checkFirst ? Pages::sound : Pages::unchecked;
    try {
        db->exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        db->exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));
        // Once the log has been folded into the file, the next write that starts it over
        // cuts it back to this size: a large write would leave it at its size for good.
        db->exec(QStringLiteral("PRAGMA journal_size_limit=%1;").arg(kLogKeepBytes));
        db->migrate();
    }
    catch (const StoreError& e) {
        if (isDamage(e.code()))
            throw StoreError(damagedStoreMessage(path), e.code());
        throw;
    }
    db->m_opened = true;
    return db;
}

std::unique_ptr<VembaDb> VembaDb::memory()
{
    sql::Status status;
    sql::Connection connection = sql::Connection::openMemory(&status);
    check(status);
    std::unique_ptr<VembaDb> db(new VembaDb(std::move(connection)));
    db->m_pages = Pages::sound;
    db->m_inMemory = true;
    db->watchItemRows();
    db->migrate();
    db->m_opened = true;
    return db;
}

std::unique_ptr<VembaDb> VembaDb::openReader(const QString& path)
{
    sql::Status status;
    // A reader, and each of its helpers, is used by one thread at a time.
    sql::Connection connection = sql::Connection::openReadOnlyForOneThread(path, &status);
    if (!status.ok())
        throw openError(path, status);
    std::unique_ptr<VembaDb> db(new VembaDb(std::move(connection)));
    db->m_pages = Pages::sound;
    db->m_opened = true;
    db->setUpReading();
    return db;
}

void VembaDb::releaseMemory()
{
    qint64 bytes = 0;
    {
        sql::Statement size = m_db.prepare(QStringLiteral("PRAGMA mmap_size"));
        if (size.step() == sql::Statement::Step::row)
            bytes = size.int64(0);
    }
    if (bytes > 0) {
        // A new size drops the mapping; setting the old one back maps the file again at
        // the next read, which touches only the pages it reads.
        m_db.exec(QStringLiteral("PRAGMA mmap_size = 0"));
        m_db.exec(QStringLiteral("PRAGMA mmap_size = %1").arg(bytes));
    }
    sqlite3_db_release_memory(m_db.handle());
    for (auto& helper : m_helpers)
        helper->releaseMemory();
}

std::optional<StoreError> VembaDb::checkFile(const QString& path, const std::function<bool()>& stop)
{
    // A stop asked before the check began leaves the file unchecked, as one asked during it.
    if (stop && stop())
        return std::nullopt;
    sql::Status status;
    sql::Connection connection = sql::Connection::openReadOnly(path, &status);
    if (status.ok() && stop) {
        // SQLite reads every page in one step of the check, which a progress handler never
        // sees: only an interrupt of the connection ends it early. It is asked again while
        // the stop holds, since one that lands before the step starts is dropped.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watcher([&] {
            std::unique_lock lock(mutex);
            while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
                if (stop())
                    sqlite3_interrupt(connection.handle());
        });
        status = checkPages(connection);
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watcher.join();
    }
    else if (status.ok()) {
        status = checkPages(connection);
    }
    if (status.ok() || status.primary() == SQLITE_INTERRUPT)
        return std::nullopt;
    return openError(path, status);
}

void VembaDb::useIndexState(const IndexState& state)
{
    m_fts = state.fts;
    // The trigram table's rows are checked where a search first wants them.
    if (state.tri)
        m_tri = state.tri;
}

void VembaDb::setStopCheck(std::function<bool()> stop)
{
    m_stop = std::move(stop);
    if (!m_db.isOpen())
        return;
    if (!m_stop) {
        sqlite3_progress_handler(m_db.handle(), 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_db.handle(), 4000, [](void* self) { return static_cast<VembaDb*>(self)->m_stop() ? 1 : 0; }, this);
}

void VembaDb::checkPagesBeforeWriting()
{
    if (m_pages == Pages::sound)
        return;
    if (m_pages == Pages::unchecked && m_db.isOpen()) {
        const sql::Status status = checkPages(m_db);
        m_pages = status.ok() ? Pages::sound : isDamage(status.code) ? Pages::damaged : Pages::unchecked;
        check(status);
        return;
    }
    if (m_pages == Pages::damaged)
        throw StoreError(QStringLiteral("The database is damaged: nothing more is written to it."), SQLITE_CORRUPT);
}

void VembaDb::notePageCheck(bool sound)
{
    m_pages = sound ? Pages::sound : Pages::damaged;
}

// ---- Schema ----

QStringList VembaDb::columnsOf(const QString& table)
{
    // PRAGMA arguments cannot be bound; the table names come from this file only.
    sql::Statement st = stmt(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    st.bind(1, table);
    QStringList names;
    while (next(st))
        names << st.text(0);
    return names;
}

void VembaDb::ensureColumn(const QString& table, const QString& name, const QString& definition)
{
    if (!columnsOf(table).contains(name))
        exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, name, definition));
}

void VembaDb::migrate()
{
    // A file with nothing in it yet gets the latest shape below: the versioned steps
    // would only build its empty indexes again, a dozen times over.
    sql::Statement objects = m_db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    check(objects.status());
    const bool made = scalar(std::move(objects)) == 0;
    // Each statement on its own: what a failure here leaves is only ever something
    // missing, which the next start creates again.
    exec(QString::fromLatin1(schema::kCreateVembas));
    for (const auto& column : schema::kAddedVembasColumns)
        ensureColumn(QStringLiteral("vembas"), QString::fromLatin1(column.name),
                     QString::fromLatin1(column.definition));
    for (const char* index : schema::kVembasIndexes)
        exec(QString::fromLatin1(index));
    exec(QString::fromLatin1(schema::kCreateFts));
    exec(QString::fromLatin1(schema::kCreateTri));
    exec(QString::fromLatin1(schema::kCreateVectors));
    exec(QString::fromLatin1(schema::kCreateAiRecords));
    for (const char* name : {"ai_text", "att_text"})
        ensureColumn(QStringLiteral("ai_records"), QString::fromLatin1(name), QStringLiteral("TEXT"));
    for (const char* object : schema::kLaterObjects)
        exec(QString::fromLatin1(object));
    // Set last, so that a start cut off before it takes the steps; the tag index, the
    // one object no statement above makes, is built below as for a store that lost it.
    if (made)
        exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    migrateFileTypes();
    checkIndexRows();
}

namespace {

// One row as the versioned steps see it.
struct StepRow {
    QString uid;
    QString kind;
    OptString filename;
    QStringList tags;
    QStringList suppressed;
    // The first of content, title and preview that is not NULL.
    QString text;
};

QStringList detectedFor(const StepRow& row)
{
    return row.text.isEmpty() ? QStringList() : detectTags(row.text);
}

} // namespace

void VembaDb::migrateFileTypes()
{
    const QStringList vocabulary = heuristicTags();

    // Held rows are read too: they come back one day and must look like the others.
    auto readRows = [this](const QString& kind) {
        QString sql = QStringLiteral(
            "SELECT uid, kind, filename, tags, suppressed_tags, coalesce(content, title, preview, '') FROM vembas");
        if (!kind.isEmpty())
            sql += QStringLiteral(" WHERE kind = ?");
        sql::Statement st = m_db.prepare(sql);
        check(st.status());
        if (!kind.isEmpty())
            st.bind(1, kind);
        QList<StepRow> rows;
        while (next(st)) {
            StepRow r;
            r.uid = st.text(0);
            r.kind = st.text(1);
            r.filename = st.optText(2);
            r.tags = stringListFromJsonText(st.text(3));
            r.suppressed = stringListFromJsonText(st.text(4));
            r.text = st.text(5);
            rows << r;
        }
        return rows;
    };
    auto writeTags = [this](const QString& uid, const QStringList& tags) {
        sql::Statement st = stmt(QStringLiteral("UPDATE vembas SET tags = ? WHERE uid = ?"));
        st.bind(1, stringListToJsonText(tags)).bind(2, uid);
        run(st);
    };
    auto writeIfChanged = [&](const StepRow& row, const QStringList& tags) {
        if (stringListToJsonText(tags) != stringListToJsonText(row.tags))
            writeTags(row.uid, tags);
    };
    const QString file = QStringLiteral("file");
    const QString text = QStringLiteral("string");

    auto step = [&](int n) {
        switch (n) {
        case 1:
            for (const StepRow& row : readRows(file)) {
                const QStringList chips = fileTypeChips(row.filename);
                if (!chips.isEmpty())
                    writeTags(row.uid, tagmigration::withFileChips(chips, row.tags));
            }
            break;
        case 2:
            for (const StepRow& row : readRows(file)) {
                sql::Statement st = stmt(QStringLiteral("UPDATE vembas SET preview = ?, tags = ? WHERE uid = ?"));
                st.bind(1, row.filename)
                    .bind(2, stringListToJsonText(tagmigration::withoutTextFormatTags(row.tags)))
                    .bind(3, row.uid);
                run(st);
            }
            break;
        case 4:
        case 6: {
            const QStringList& allowed =
                n == 4 ? tagmigration::numericAndSocialTags() : tagmigration::referenceAndFormatTags();
            for (const StepRow& row : readRows(text)) {
                if (row.text.isEmpty())
                    continue;
                const QStringList tags = tagmigration::appendDetected(row.tags, detectedFor(row), allowed);
                if (tags.size() != row.tags.size())
                    writeTags(row.uid, tags);
            }
            break;
        }
        case 7:
            if (!columnsOf(QStringLiteral("vectors")).contains(QStringLiteral("chunk"))) {
                exec(QStringLiteral("ALTER TABLE vectors RENAME TO vectors_old"));
                exec(QString::fromLatin1(schema::kCreateVectors));
                exec(QStringLiteral(
                    "INSERT INTO vectors (uid, chunk, dim, vec) SELECT uid, 0, dim, vec FROM vectors_old"));
                exec(QStringLiteral("DROP TABLE vectors_old"));
            }
            break;
        case 8:
            for (const StepRow& row : readRows(QString())) {
                const bool hasNumeric = std::any_of(row.tags.begin(), row.tags.end(), [](const QString& t) {
                    return tagmigration::numericTags().contains(t);
                });
                if (!hasNumeric)
                    continue;
                const QStringList tags = tagmigration::dropUndetectedNumeric(row.tags, detectedFor(row));
                if (tags.size() != row.tags.size())
                    writeTags(row.uid, tags);
            }
            break;
        case 9:
            for (const StepRow& row : readRows(text)) {
                if (!row.text.isEmpty())
                    writeIfChanged(row,
                                   tagmigration::retagText(row.tags, detectedFor(row), row.suppressed, vocabulary));
            }
            break;
        case 10:
            for (const StepRow& row : readRows(QString())) {
                if (!row.tags.isEmpty())
                    writeIfChanged(
                        row, tagmigration::retagAnyKind(row.tags, detectedFor(row), row.kind == text, vocabulary));
            }
            break;
        case 12:
            // The date indexes in the order the lists read them: among items of one second
            // the later stored first (see schema_sql.h). The index text stays as it was,
            // so the full-text tables are not rebuilt.
            exec(QStringLiteral("DROP INDEX IF EXISTS idx_vembas_created"));
            exec(QString::fromLatin1(schema::kCreateCreatedIndex));
            exec(QStringLiteral("DROP INDEX IF EXISTS idx_vembas_promoted"));
            exec(QString::fromLatin1(schema::kCreatePromotedIndex));
            return;
        case 13:
            // The tag index, built once here; its triggers keep it from then on. The
            // full-text index stays as it is.
            buildTagRows();
            return;
        default: // 3, 5 and 11 only rebuild the index
            break;
        }
        reindexAll();
    };

    sql::Statement versionQuery = m_db.prepare(QStringLiteral("PRAGMA user_version"));
    check(versionQuery.status());
    const qint64 version = scalar(std::move(versionQuery));
    for (int n = 1; n <= kSchemaVersion; ++n) {
        if (version >= n)
            continue;
        try {
            inTransaction([&] {
                step(n);
                exec(QStringLiteral("PRAGMA user_version = %1").arg(n));
            });
        }
        catch (const StoreError& e) {
            // The step is rolled back whole; the store works at the version before it and
            // the next start tries again.
            qWarning("Database upgrade to version %d failed and was rolled back: %s", n, qUtf8Printable(e.message()));
            return;
        }
    }
    // A store of this version whose tag index was taken away (by a tool) has it made again;
    // till then tag filters test every item's tags.
    if (!tagRowsPresent()) {
        try {
            inTransaction([&] { buildTagRows(); });
        }
        catch (const StoreError& e) {
            qWarning("The tag index could not be made: %s", qUtf8Printable(e.message()));
        }
    }
}

} // namespace vemba
