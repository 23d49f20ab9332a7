/*
 * Holds the server's whole state in one SQLite file and gives access to it over a single
 * connection. Opening creates whatever tables and indexes are missing, so a file from an earlier
 * run is taken up with its rows. Reads and writes with values go through query, which keeps each
 * statement prepared for the next use; one and nextSeq are built on it. A statement that cannot be
 * prepared is logged and yields no rows, which callers cannot tell from an empty result.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace vemba::testserver {

// The server's SQLite file through the C API: one helper that runs a statement with
// bound values and hands back every row.
class Storage {
  public:
    using Row = std::vector<QVariant>;

    explicit Storage(const QString& path)
    {
        // A missing file is created here; a path that cannot be opened ends the process, as qFatal
        // aborts.
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
            qFatal("sync server: cannot open %s", qPrintable(path));
        exec("PRAGMA journal_mode=WAL");
        // Every write still reaches the file before the answer; only the waits for the disk go.
        exec("PRAGMA synchronous=OFF");
        // Thanks to IF NOT EXISTS this can run at every start. It also means that a column added
        // here does not reach a file that already has the table.
        exec(R"(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, email TEXT UNIQUE, password TEXT,
  confirmed INTEGER, unverified INTEGER);
CREATE TABLE IF NOT EXISTS sessions(access TEXT PRIMARY KEY, user_id TEXT, expires_at INTEGER,
  revoked INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh(token TEXT PRIMARY KEY, user_id TEXT, used INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS codes(code TEXT PRIMARY KEY, user_id TEXT, challenge TEXT);
CREATE TABLE IF NOT EXISTS keyparams(account TEXT PRIMARY KEY, record TEXT);
CREATE TABLE IF NOT EXISTS enrolled(account TEXT, device_id TEXT, label TEXT, platform TEXT,
  app_version TEXT, PRIMARY KEY(account, device_id));
CREATE TABLE IF NOT EXISTS items(account TEXT, uid TEXT, envelope TEXT, changed_at INTEGER,
  seq INTEGER, PRIMARY KEY(account, uid));
CREATE TABLE IF NOT EXISTS tombstones(account TEXT, uid TEXT, deleted_at INTEGER, changed_at INTEGER,
  seq INTEGER, PRIMARY KEY(account, uid));
CREATE TABLE IF NOT EXISTS ai(account TEXT, uid TEXT, envelope TEXT, changed_at INTEGER, seq INTEGER,
  PRIMARY KEY(account, uid));
CREATE TABLE IF NOT EXISTS claims(account TEXT, uid TEXT, level INTEGER, device TEXT, done INTEGER,
  PRIMARY KEY(account, uid));
CREATE TABLE IF NOT EXISTS blobs(account TEXT, key TEXT, bytes BLOB, PRIMARY KEY(account, key));
CREATE TABLE IF NOT EXISTS uploads(id TEXT PRIMARY KEY, account TEXT, key TEXT, declared INTEGER);
CREATE TABLE IF NOT EXISTS parts(upload TEXT, part INTEGER, etag TEXT, bytes BLOB,
  PRIMARY KEY(upload, part));
-- A completed multipart upload is served from its parts, as object stores do: joining a
-- 100 MB blob inside the completing request outlasts the client's time limit on a busy machine.
CREATE TABLE IF NOT EXISTS joined(account TEXT, key TEXT, upload TEXT, parts INTEGER,
  PRIMARY KEY(account, key));
CREATE TABLE IF NOT EXISTS shares(id TEXT PRIMARY KEY, account TEXT, bytes BLOB, expires_at INTEGER,
  views_left INTEGER);
CREATE TABLE IF NOT EXISTS devices(account TEXT, device_id TEXT, label TEXT, platform TEXT,
  app_version TEXT, last_seen_at INTEGER, PRIMARY KEY(account, device_id));
CREATE TABLE IF NOT EXISTS pairs(id TEXT PRIMARY KEY, account TEXT, data TEXT, created_at INTEGER);
CREATE TABLE IF NOT EXISTS pair_slots(id TEXT, slot TEXT, blob TEXT, PRIMARY KEY(id, slot));
-- Pages are read in change order: without these each page sorted the whole account.
CREATE INDEX IF NOT EXISTS items_by_change ON items(account, changed_at, seq);
CREATE INDEX IF NOT EXISTS tombstones_by_change ON tombstones(account, changed_at, seq);
CREATE INDEX IF NOT EXISTS ai_by_change ON ai(account, changed_at, seq);
)");
    }
    ~Storage()
    {
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any of
        // them is still prepared, and the connection would stay open.
        for (sqlite3_stmt* st : m_statements)
            sqlite3_finalize(st);
        sqlite3_close(m_db);
    }

    void exec(const char* sql)
    {
        // SQLite allocates the message, so it has to be released with sqlite3_free.
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            qWarning("sync server: %s", err);
            sqlite3_free(err);
        }
    }

    // Binds args to the placeholders in order and copies every row out, so the result stays valid
    // after the statement is reset. A plain write returns no rows.
    std::vector<Row> query(const char* sql, std::initializer_list<QVariant> args = {})
    {
        std::vector<Row> rows;
        // Statements are kept prepared: parsing the SQL again cost a request more than running it.
        const QByteArray key(sql);
        // The lookup goes by the text and not by the pointer, so equal SQL from two places shares
        // one statement. An unknown text gives null and is prepared below.
        sqlite3_stmt* st = m_statements.value(key);
        if (!st) {
            if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
                qWarning("sync server: %s: %s", sql, sqlite3_errmsg(m_db));
                return rows;
            }
            m_statements.insert(key, st);
        }
        // Placeholders are counted from 1, whereas the result columns below are counted from 0.
        int i = 1;
        for (const QVariant& a : args) {
            // In Qt 6 a variant holding a null QString is not itself null, so it is stored as
            // empty text; NULL needs an empty QVariant.
            if (a.isNull()) {
                sqlite3_bind_null(st, i);
            }
            else if (a.typeId() == QMetaType::QByteArray) {
                const QByteArray b = a.toByteArray();
                // b is gone before the statement runs, so SQLITE_TRANSIENT makes SQLite take its
                // own copy.
                sqlite3_bind_blob(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            }
            else if (a.typeId() == QMetaType::QString) {
                const QByteArray b = a.toString().toUtf8();
                sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            }
            else {
                // Everything else is stored as an integer, so true becomes 1.
                sqlite3_bind_int64(st, i, a.toLongLong());
            }
            ++i;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // The type is asked for each value, since an SQLite column can hold different
                // types from row to row.
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(qint64(sqlite3_column_int64(st, c)));
                    break;
                case SQLITE_TEXT:
                    row.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                       sqlite3_column_bytes(st, c)));
                    break;
                case SQLITE_BLOB:
                    row.emplace_back(
                        QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)));
                    break;
                default:
                    row.emplace_back(QVariant());
                }
            }
            rows.push_back(std::move(row));
        }
        // The reset ends the read and readies the statement for its next use. It keeps the bound
        // values, so they are cleared separately; otherwise a later call with fewer args would run
        // with old ones.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return rows;
    }

    std::optional<Row> one(const char* sql, std::initializer_list<QVariant> args = {})
    {
        // Reads the full result even though only the first row is returned.
        auto rows = query(sql, args);
        if (rows.empty())
            return std::nullopt;
        return rows.front();
    }

    // Counts the rows of the latest insert, update or delete on this connection, so it must be
    // read before another write; nextSeq is one too.
    int changes() const { return sqlite3_changes(m_db); }

    // A counter that only grows, kept in the file: the order of every write.
    qint64 nextSeq()
    {
        // The value is kept as text, hence the conversions: a stored "41" returns 42, and a file
        // without the row starts at 1.
        const auto row = one("SELECT v FROM meta WHERE k='seq'");
        const qint64 next = (row ? (*row)[0].toString().toLongLong() : 0) + 1;
        query("INSERT OR REPLACE INTO meta(k, v) VALUES('seq', ?)", {QString::number(next)});
        return next;
    }

  private:
    sqlite3* m_db = nullptr;
    // Each distinct SQL text stays here until the destructor runs, so values belong in args;
    // written into the text, they would add a statement each time.
    QHash<QByteArray, sqlite3_stmt*> m_statements;
};

} // namespace vemba::testserver
