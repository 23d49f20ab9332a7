#include "store/sqlite.h"

#include "store/kept_map_vfs.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba::sql {

struct Statement::Cache {
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    QHash<sqlite3_stmt*, QString> sqlOf;
    QHash<QString, Entry> entries;

    void giveBack(sqlite3_stmt* stmt)
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        auto it = entries.find(sqlOf.value(stmt));
        if (it != entries.end())
            it->inUse = false;
    }

    void finalizeAll()
    {
        for (const Entry& e : std::as_const(entries))
            sqlite3_finalize(e.stmt);
        entries.clear();
        sqlOf.clear();
    }
};

namespace {

Status statusOf(sqlite3* db, int code)
{
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return {};
    // The connection's last error belongs to this call when its primary code matches;
    // it then carries the extended code and the detailed message.
    const bool fromDb = db && (sqlite3_extended_errcode(db) & 0xff) == (code & 0xff);
    Status s;
    s.code = fromDb ? sqlite3_extended_errcode(db) : code;
    s.message = QString::fromUtf8(fromDb ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    return s;
}

void openWith(const QByteArray& name, int flags, Status* status, sqlite3** out, const char* vfs = nullptr)
{
    *out = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), out, flags, vfs);
    if (rc != SQLITE_OK) {
        if (status)
            *status = statusOf(*out, rc);
        sqlite3_close_v2(*out);
        *out = nullptr;
        return;
    }
    sqlite3_extended_result_codes(*out, 1);
    // Another process reading or writing the file (a backup tool, a second copy of
    // the app on its way out) holds a lock for moments: wait for it instead of failing.
    sqlite3_busy_timeout(*out, kBusyTimeoutMs);
    if (status)
        *status = {};
}

// The store holds everything the user copied: its files are the user's alone. SQLite
// gives the journal files the main file's mode, so making that one owner-only covers
// the "-wal" and "-shm" files it creates later.
//
// An existing file is reached through an O_PATH descriptor only: closing an ordinary
// descriptor of the file would drop every lock this process's other connections hold on
// it, and another process could then take the file for its own (and delete the journal
// that holds writes not yet in the main file).
void makeOwnerOnly(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int created =
        ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (created >= 0) {
        // New: nobody can hold a lock on it yet.
        ::close(created);
    }
    else if (errno == EEXIST) {
        const int fd = ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
            ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), st.st_mode & 0700);
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray side = name + suffix;
        struct stat sst {};
        if (::lstat(side.constData(), &sst) == 0 && S_ISREG(sst.st_mode) && sst.st_uid == ::getuid() &&
            (sst.st_mode & 077) != 0)
            ::chmod(side.constData(), sst.st_mode & 0700);
    }
}

} // namespace

qsizetype utf8CutSize(const char* data, qsizetype size, qsizetype maxBytes)
{
    if (size <= maxBytes)
        return size;
    qsizetype kept = maxBytes;
    // Back off continuation bytes to the start of the character that would be split.
    while (kept > 0 && (quint8(data[kept]) & 0xC0) == 0x80)
        --kept;
    return kept;
}

// ---- Statement ----

Statement::Statement(Cache* cache, sqlite3_stmt* stmt, Status status)
    : m_cache(cache), m_stmt(stmt), m_status(std::move(status))
{
}

Statement::~Statement()
{
    release();
}

Statement::Statement(Statement&& other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_status(std::move(other.m_status))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        release();
        m_cache = std::exchange(other.m_cache, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_status = std::move(other.m_status);
    }
    return *this;
}

void Statement::release()
{
    if (!m_stmt)
        return;
    if (m_cache)
        m_cache->giveBack(m_stmt);
    else
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_cache = nullptr;
}

namespace {

// Keeps the first failure only: later calls would only report its consequences.
void keep(Status& kept, sqlite3_stmt* stmt, int rc)
{
    if (rc != SQLITE_OK && kept.ok())
        kept = statusOf(stmt ? sqlite3_db_handle(stmt) : nullptr, rc);
}

} // namespace

void forEachUtf8Piece(QStringView text, const std::function<void(const QByteArray&)>& each)
{
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = qMin(text.size(), from + Statement::kOwnedTextUnits);
        if (to < text.size() && text[to - 1].isHighSurrogate())
            ++to;
        each(text.sliced(from, to - from).toUtf8());
        from = to;
    }
}

Statement& Statement::bind(int index, const QString& value)
{
    if (!m_stmt)
        return *this;
    if (value.size() >= kOwnedTextUnits)
        return bindJoined(index, {QStringView(value)});
    const QByteArray utf8 = value.toUtf8();
    keep(m_status, m_stmt,
         sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                             SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindJoined(int index, const QList<QStringView>& pieces)
{
    if (!m_stmt)
        return *this;
    qsizetype units = 0;
    for (const QStringView piece : pieces)
        units += piece.size();
    if (units < kOwnedTextUnits) {
        QString joined;
        joined.reserve(units);
        for (const QStringView piece : pieces)
            joined += piece;
        return bind(index, joined);
    }
    // A long text (a large copy, its index rows) is encoded piece by piece straight into
    // memory that SQLite takes over: a copy of our own beside SQLite's would hold it
    // twice. The encoded pieces never split a surrogate pair, so together they are what
    // toUtf8 of each text gives. Untouched pages of the generous first size are never
    // made resident, and shrinking a block this large moves no bytes.
    auto* buffer = static_cast<char*>(std::malloc(size_t(units) * 3));
    if (!buffer)
        throw std::bad_alloc();
    qsizetype length = 0;
    for (const QStringView text : pieces)
        forEachUtf8Piece(text, [&](const QByteArray& piece) {
            std::memcpy(buffer + length, piece.constData(), size_t(piece.size()));
            length += piece.size();
        });
    char* fitted = static_cast<char*>(std::realloc(buffer, size_t(qMax<qsizetype>(length, 1))));
    keep(m_status, m_stmt,
         sqlite3_bind_text64(m_stmt, index, fitted ? fitted : buffer, sqlite3_uint64(length), std::free, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindUtf8(int index, QByteArrayView utf8)
{
    // Never a null pointer: that would bind NULL where an empty text is meant.
    if (m_stmt)
        keep(m_status, m_stmt,
             sqlite3_bind_text64(m_stmt, index, utf8.isNull() ? "" : utf8.data(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<QString>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bind(int index, qint64 value)
{
    if (m_stmt)
        keep(m_status, m_stmt, sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (m_stmt)
        keep(m_status, m_stmt, sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<qint64>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bindBlob(int index, const QByteArray& value)
{
    if (m_stmt)
        keep(m_status, m_stmt,
             sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (m_stmt)
        keep(m_status, m_stmt, sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement::Step Statement::step()
{
    if (!m_stmt) {
        if (m_status.ok())
            m_status = {SQLITE_MISUSE, QStringLiteral("statement was not prepared")};
        return Step::error;
    }
    if (!m_status.ok())
        return Step::error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::row;
    if (rc == SQLITE_DONE)
        return Step::done;
    m_status = statusOf(sqlite3_db_handle(m_stmt), rc);
    sqlite3_reset(m_stmt);
    return Step::error;
}

Status Statement::run()
{
    for (;;) {
        switch (step()) {
        case Step::row:
            continue;
        case Step::done:
            return {};
        case Step::error:
            return m_status;
        }
    }
}

void Statement::reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
    // A bind failure stays: the bindings it left are still wrong.
    if (m_status.primary() != SQLITE_RANGE && m_status.primary() != SQLITE_TOOBIG)
        m_status = {};
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString Statement::columnName(int column) const
{
    return m_stmt ? QString::fromUtf8(sqlite3_column_name(m_stmt, column)) : QString();
}

int Statement::columnIndex(const char* name) const
{
    const int n = columnCount();
    for (int i = 0; i < n; ++i)
        if (sqlite3_stricmp(sqlite3_column_name(m_stmt, i), name) == 0)
            return i;
    return -1;
}

bool Statement::isNull(int column) const
{
    return !m_stmt || column < 0 || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// SQLite reads NULL as 0 itself: no type lookup first.
qint64 Statement::int64(int column) const
{
    return (!m_stmt || column < 0) ? 0 : sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return (!m_stmt || column < 0) ? 0.0 : sqlite3_column_double(m_stmt, column);
}

QString Statement::text(int column) const
{
    if (isNull(column))
        return QString();
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

std::optional<QString> Statement::optText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<QString> Statement::optTextStart(int column, qsizetype maxBytes, bool& cut) const
{
    cut = false;
    if (isNull(column))
        return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const qsizetype size = sqlite3_column_bytes(m_stmt, column);
    cut = size > maxBytes;
    return QString::fromUtf8(data, utf8CutSize(data, size, maxBytes));
}

std::optional<qint64> Statement::optInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return sqlite3_column_int64(m_stmt, column);
}

QByteArray Statement::blob(int column) const
{
    if (isNull(column))
        return QByteArray();
    const void* data = sqlite3_column_blob(m_stmt, column);
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column));
}

std::optional<QByteArrayView> Statement::utf8(int column) const
{
    if (!m_stmt || column < 0)
        return std::nullopt;
    // SQLite answers no pointer for NULL (or when out of memory, which reads as NULL).
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return std::nullopt;
    return QByteArrayView(data, sqlite3_column_bytes(m_stmt, column));
}

// ---- ValueReader ----

ValueReader::ValueReader(const Connection& db, const char* table, const char* column, qint64 rowid) : m_db(db.handle())
{
    if (!m_db) {
        m_status = {SQLITE_MISUSE, QStringLiteral("database is not open")};
        return;
    }
    const int rc = sqlite3_blob_open(m_db, "main", table, column, rowid, 0, &m_blob);
    if (rc != SQLITE_OK)
        m_status = statusOf(m_db, rc); // and no handle is left open
}

ValueReader::~ValueReader()
{
    sqlite3_blob_close(m_blob);
}

qint64 ValueReader::size() const
{
    return m_blob ? sqlite3_blob_bytes(m_blob) : 0;
}

QByteArray ValueReader::read(qint64 offset, qsizetype count)
{
    if (!m_blob || offset < 0 || count <= 0)
        return {};
    const qint64 n = qMin(qint64(count), size() - offset);
    if (n <= 0)
        return {};
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    const int rc = sqlite3_blob_read(m_blob, out.data(), int(n), int(offset));
    if (rc != SQLITE_OK) {
        if (m_status.ok())
            m_status = statusOf(m_db, rc);
        return {};
    }
    return out;
}

// ---- Connection ----

Connection::Connection() : m_cache(std::make_unique<Statement::Cache>()) {}

Connection::~Connection()
{
    close();
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_cache(std::exchange(other.m_cache, nullptr))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::exchange(other.m_cache, nullptr);
    }
    return *this;
}

Connection Connection::open(const QString& path, Status* status)
{
    Connection c;
    makeOwnerOnly(path);
    openWith(path.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, status, &c.m_db);
    return c;
}

Connection Connection::openReadOnly(const QString& path, Status* status)
{
    Connection c;
    openWith(path.toUtf8(), SQLITE_OPEN_READONLY, status, &c.m_db);
    return c;
}

Connection Connection::openReadOnlyForOneThread(const QString& path, Status* status)
{
    Connection c;
    openWith(path.toUtf8(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, status, &c.m_db, keptMapVfs());
    return c;
}

Connection Connection::openMemory(Status* status)
{
    Connection c;
    openWith(QByteArrayLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY, status,
             &c.m_db);
    return c;
}

void Connection::close()
{
    if (m_cache)
        m_cache->finalizeAll();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

Status Connection::exec(const QString& sql)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("database is not open")};
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    Status s = statusOf(m_db, rc);
    if (error) {
        if (!s.ok())
            s.message = QString::fromUtf8(error);
        sqlite3_free(error);
    }
    return s;
}

Statement Connection::prepare(const QString& sql)
{
    if (!m_db)
        return Statement(nullptr, nullptr, {SQLITE_MISUSE, QStringLiteral("database is not open")});
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        Status s = statusOf(m_db, rc);
        sqlite3_finalize(stmt);
        return Statement(nullptr, nullptr, std::move(s));
    }
    return Statement(nullptr, stmt, {});
}

Statement Connection::cached(const QString& sql)
{
    if (!m_db || !m_cache)
        return prepare(sql);
    auto it = m_cache->entries.find(sql);
    if (it != m_cache->entries.end()) {
        if (it->inUse)
            return prepare(sql);
        it->inUse = true;
        return Statement(m_cache.get(), it->stmt, {});
    }
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        Status s = statusOf(m_db, rc);
        sqlite3_finalize(stmt);
        return Statement(nullptr, nullptr, std::move(s));
    }
    m_cache->entries.insert(sql, {stmt, true});
    m_cache->sqlOf.insert(stmt, sql);
    return Statement(m_cache.get(), stmt, {});
}

qint64 Connection::changes() const
{
    return m_db ? sqlite3_changes64(m_db) : 0;
}

qint64 Connection::lastInsertRowid() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

Status Connection::lastError() const
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("database is not open")};
    return statusOf(m_db, sqlite3_extended_errcode(m_db));
}

bool Connection::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

Status Connection::begin(bool nested)
{
    return exec(nested ? QStringLiteral("SAVEPOINT nested_write") : QStringLiteral("BEGIN IMMEDIATE"));
}

Status Connection::commit(bool nested)
{
    return exec(nested ? QStringLiteral("RELEASE nested_write") : QStringLiteral("COMMIT"));
}

void Connection::rollback(bool nested)
{
    // Some failures (a full disk, an interrupt) roll the transaction back already; a
    // ROLLBACK then has nothing to do and its complaint is not the interesting error.
    if (!inTransaction())
        return;
    if (nested) {
        exec(QStringLiteral("ROLLBACK TO nested_write"));
        exec(QStringLiteral("RELEASE nested_write"));
    }
    else {
        exec(QStringLiteral("ROLLBACK"));
    }
}

} // namespace vemba::sql
