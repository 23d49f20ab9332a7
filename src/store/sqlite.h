#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

// A thin RAII layer over the sqlite3 C API. Nothing here throws: every call that can
// fail answers a Status (or records one on the statement), and the store decides what
// a failure means.
namespace vemba::sql {

// How long a statement waits for another connection's lock before it fails with
// "database is locked"; every connection gets it.
constexpr int kBusyTimeoutMs = 5000;

struct Status {
    int code = 0; // SQLITE_OK; otherwise the extended result code
    QString message;

    bool ok() const { return code == 0; }
    // The primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, ...).
    int primary() const { return code & 0xff; }
};

class Connection;

// How many of the `size` bytes of UTF-8 text at `data` to keep so that at most `maxBytes`
// remain and no character is split. `data` must hold the byte after the cut as well when
// the text is longer than `maxBytes`.
qsizetype utf8CutSize(const char* data, qsizetype size, qsizetype maxBytes);

// One prepared statement. Bind errors are kept and reported by the next step, so a
// chain of binds needs no checks of its own. A statement taken from a connection's
// cache goes back to it (reset, bindings cleared) when this object is destroyed.
// The UTF-8 form of a text in pieces of at most Statement::kOwnedTextUnits units (one
// more where a surrogate pair would be split): together exactly its toUtf8.
void forEachUtf8Piece(QStringView text, const std::function<void(const QByteArray&)>& each);

class Statement {
  public:
    enum class Step { row, done, error };

    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    // The first failure met by prepare, a bind or a step; ok otherwise.
    const Status& status() const { return m_status; }

    // Parameters are 1-based, as in SQLite.
    // From this many UTF-16 units on, the text's UTF-8 form is handed to SQLite whole.
    static constexpr qsizetype kOwnedTextUnits = 64 * 1024;
    Statement& bind(int index, const QString& value);
    // Binds the text the pieces make one after the other, as binding them joined would,
    // without joining them first (a huge text is not held twice). A surrogate pair split
    // between two pieces is not put back together.
    Statement& bindJoined(int index, const QList<QStringView>& pieces);
    Statement& bind(int index, const std::optional<QString>& value);
    // Text already encoded as UTF-8 (made on another thread, say); SQLite takes a copy.
    Statement& bindUtf8(int index, QByteArrayView utf8);
    Statement& bind(int index, const char* value) { return bind(index, QString::fromUtf8(value)); }
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const std::optional<qint64>& value);
    Statement& bindBlob(int index, const QByteArray& value);
    Statement& bindNull(int index);
    // Binds each of `values` (variants of the types above) to the parameters after
    // `after`, in order; answers the number of the last one bound.
    template <class Values> int bindEach(int after, const Values& values)
    {
        for (const auto& v : values)
            std::visit([&](const auto& value) { bind(++after, value); }, v);
        return after;
    }
    Statement& bind(int index, bool) = delete; // store flags as 0/1 explicitly

    Step step();
    // Steps until the statement is done; rows, if any, are skipped.
    Status run();
    // Makes the statement ready to run again; bindings are kept.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    // -1 when the result has no column of that name.
    int columnIndex(const char* name) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    // At most the first `maxBytes` bytes of the column's UTF-8 text, cut at a character
    // boundary; `cut` tells whether anything was left out.
    std::optional<QString> optTextStart(int column, qsizetype maxBytes, bool& cut) const;
    std::optional<qint64> optInt64(int column) const;
    QByteArray blob(int column) const;
    // The column's text as SQLite holds it, without a copy: valid until the next step.
    // Absent for NULL.
    std::optional<QByteArrayView> utf8(int column) const;

  private:
    friend class Connection;
    struct Cache;
    Statement(Cache* cache, sqlite3_stmt* stmt, Status status);
    void release();

    Cache* m_cache = nullptr; // set only for a statement borrowed from a connection's cache
    sqlite3_stmt* m_stmt = nullptr;
    Status m_status;
};

// One stored TEXT or BLOB value read piece by piece: only the pages of the pieces asked
// for are read, where a column read loads the whole value first. A TEXT value is read as
// the bytes stored, UTF-8 in the store's files.
class ValueReader {
  public:
    ValueReader(const Connection& db, const char* table, const char* column, qint64 rowid);
    ~ValueReader();
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;

    // Failed to open (a missing row, a NULL or a number) or to read.
    const Status& status() const { return m_status; }
    // The value's size in bytes.
    qint64 size() const;
    // Up to `count` bytes from `offset`, fewer at the end; empty after a failure.
    QByteArray read(qint64 offset, qsizetype count);

  private:
    sqlite3* m_db = nullptr;
    sqlite3_blob* m_blob = nullptr;
    Status m_status;
};

// One open database connection with a cache of prepared statements.
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a file for reading and writing, creating it when missing.
    static Connection open(const QString& path, Status* status);
    static Connection openMemory(Status* status);
    // Opens an existing file for reading only: such a connection never writes to it.
    static Connection openReadOnly(const QString& path, Status* status);
    // The same for a connection that only one thread at a time ever uses: SQLite then
    // takes no lock of the connection's own around each call (three for every row a
    // statement steps through and reads). Its memory map of the file outlives other
    // connections' commits (kept_map_vfs.h).
    static Connection openReadOnlyForOneThread(const QString& path, Status* status);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // Runs SQL text without parameters (several statements allowed).
    Status exec(const QString& sql);
    // A statement of its own, finalized when the returned object goes.
    Statement prepare(const QString& sql);
    // A statement kept prepared on the connection for the next call with the same SQL.
    // When the cached one is still in use, a statement of its own is answered instead.
    Statement cached(const QString& sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;
    qint64 lastInsertRowid() const;
    Status lastError() const;

    // BEGIN IMMEDIATE, body, COMMIT. The write lock is taken at the start, where a busy
    // connection is waited for; a transaction that first read and then wanted to write
    // would fail at once instead. The body answers a Status (or nothing); a failed body, a
    // failed COMMIT or an exception out of the body rolls back. The exception is passed
    // on unchanged; the Status of the first failure is answered otherwise. Inside an open
    // transaction the body runs under a savepoint, so a failure undoes only its own writes.
    template <class Body> Status transaction(Body&& body);

    sqlite3* handle() const { return m_db; }
    bool inTransaction() const;

  private:
    Status begin(bool nested);
    Status commit(bool nested);
    void rollback(bool nested = false);

    sqlite3* m_db = nullptr;
    // On the heap so that statements borrowed from it survive a move of the connection.
    std::unique_ptr<Statement::Cache> m_cache;
};

// One read transaction over the statements of a read: they answer from one snapshot of
// the file (a count and its page agree), and the file's locks are taken once rather than
// for each of many look-ups. Inside a caller's transaction it adds nothing.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(Connection& db)
        : m_db(db), m_begun(db.isOpen() && !db.inTransaction() && db.exec(QStringLiteral("BEGIN")).ok())
    {
    }
    ~ReadSnapshot()
    {
        if (m_begun && !m_db.exec(QStringLiteral("COMMIT")).ok())
            m_db.exec(QStringLiteral("ROLLBACK"));
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    Connection& m_db;
    bool m_begun;
};

template <class Body> Status Connection::transaction(Body&& body)
{
    const bool nested = inTransaction();
    if (Status begun = begin(nested); !begun.ok())
        return begun;
    Status result;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>)
            std::forward<Body>(body)();
        else
            result = std::forward<Body>(body)();
    }
    catch (...) {
        rollback(nested);
        throw;
    }
    if (!result.ok()) {
        rollback(nested);
        return result;
    }
    result = commit(nested);
    if (!result.ok())
        rollback(nested);
    return result;
}

} // namespace vemba::sql
