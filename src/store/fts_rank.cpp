#include "store/fts_rank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vemba::fts {

namespace {

// The token count of every row of one full-text table as one snapshot of the database held it.
// A snapshot is known by the connection's data version (which moves when another
// connection commits) and its own count of changed rows (which moves with its own
// writes); while both stand, the docsize table is the one the copy was read from.
struct RowSizes {
    bool filled = false;
    sqlite3_int64 dataVersion = -1;
    sqlite3_int64 ownChanges = -1;
    sqlite3_int64 first = 0;
    // By rowid - first; kNotHeld where there is no row or its size does not fit. Two bytes
    // a row: every reader connection keeps a copy per table, megabytes at a million rows.
    std::vector<std::uint16_t> dense;
    std::unordered_map<sqlite3_int64, int> sparse;
    static constexpr std::uint16_t kNotHeld = 0xffff;
    // Where rowids are dense the copy is read a block of rowids at a time, when a row of
    // the block is first asked for: a split query's helpers each rank a range of rowids
    // and read only that range's sizes, and after every write to the store (each copy the
    // user makes) each of them read the whole table's again, about 100 ms a connection at
    // a million items before the first broad query could answer. Empty: read whole.
    std::vector<bool> blockRead;
    static constexpr sqlite3_int64 kBlockRows = 16384;

    // -1 when the copy does not hold the row (its size is then read from the table).
    int of(sqlite3_int64 rowid) const
    {
        if (!sparse.empty()) {
            const auto it = sparse.find(rowid);
            return it == sparse.end() ? -1 : it->second;
        }
        if (rowid < first || rowid - first >= sqlite3_int64(dense.size()))
            return -1;
        const std::uint16_t size = dense[size_t(rowid - first)];
        return size == kNotHeld ? -1 : int(size);
    }
};

struct Connection {
    sqlite3* db;
    const char* sizesQuery; // reads the table's docsize rows in rowid order
    const char* boundsQuery; // the lowest and the highest rowid of the docsize rows
    const char* blockQuery; // the docsize rows from ?1 to ?2, in rowid order
    RowSizes sizes;
};

// One registered function: the table whose sizes it reads (shared by the functions
// of one table), and where the numbers of rows holding each phrase come from.
struct Function {
    std::shared_ptr<Connection> table;
    enum class Hits { counted, given, givenAfterWeights } hits;
};

sqlite3_int64 dataVersion(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_int64 version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return version;
}

// One of SQLite's varints at `at` (moved past it): seven bits a byte while the high bit
// is set, the ninth byte whole. Nothing when the bytes end first.
std::optional<sqlite3_uint64> readVarint(const unsigned char* p, int n, int& at)
{
    sqlite3_uint64 value = 0;
    for (int used = 1; at < n; ++used) {
        const unsigned char byte = p[at++];
        if (used == 9)
            return (value << 8) | byte;
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

// The sum of the size varints of a docsize value, leaving out column 0 (uid, which is
// not indexed and always counts 0): what xColumnSize(-1) answers for the row. -1 when
// the value is not what the table writes.
int decodeSize(const unsigned char* p, int n)
{
    sqlite3_int64 total = 0;
    int at = 0;
    for (int column = 0; at < n; ++column) {
        const std::optional<sqlite3_uint64> value = readVarint(p, n, at);
        if (!value)
            return -1;
        if (column > 0)
            total += sqlite3_int64(std::uint32_t(*value));
    }
    return total > INT32_MAX ? -1 : int(total);
}

// Reads the sizes inside the statement that is running, so from its snapshot. `rowCount`,
// the table's own count, sizes the copy up front.
bool refresh(Connection& c, sqlite3_int64 rowCount)
{
    const sqlite3_int64 version = dataVersion(c.db);
    const sqlite3_int64 changes = sqlite3_total_changes64(c.db);
    RowSizes& s = c.sizes;
    if (version < 0)
        return false;
    if (s.filled && s.dataVersion == version && s.ownChanges == changes)
        return true;
    s = RowSizes();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, c.boundsQuery, -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_finalize(st);
        return false;
    }
    const bool empty = sqlite3_column_type(st, 0) == SQLITE_NULL;
    const sqlite3_int64 low = sqlite3_column_int64(st, 0);
    const sqlite3_int64 high = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
    st = nullptr;
    // The span's rows are read block by block as they are asked for; a sparse table (or a
    // span past any real store's) is read whole into the map below.
    const sqlite3_uint64 span = sqlite3_uint64(high) - sqlite3_uint64(low) + 1;
    if (empty || (low <= high && rowCount >= 0 && rowCount < (sqlite3_int64(1) << 28) &&
                  span <= sqlite3_uint64(rowCount) * 2 + 1024)) {
        if (!empty) {
            s.first = low;
            s.dense.assign(size_t(span), RowSizes::kNotHeld);
            s.blockRead.assign(size_t((sqlite3_int64(span) + RowSizes::kBlockRows - 1) / RowSizes::kBlockRows), false);
        }
        s.filled = true;
        s.dataVersion = version;
        s.ownChanges = changes;
        return true;
    }
    if (sqlite3_prepare_v2(c.db, c.sizesQuery, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    // Two bytes a row in rowid order, and where the rowids skip, the place a run of them
    // starts: a list of each row's id and size took 16 bytes a row on every connection
    // reading its copy, 48 MB at once over a million items as the reader and its helpers
    // read theirs side by side, and the heap kept much of it afterwards.
    struct Run {
        sqlite3_int64 rowid;
        size_t at;
    };
    std::vector<std::uint16_t> sizes;
    std::vector<Run> runs;
    // A count past any real store's (a damaged record) sizes nothing.
    if (rowCount > 0 && rowCount < (sqlite3_int64(1) << 28))
        sizes.reserve(size_t(rowCount));
    sqlite3_int64 last = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(st, 0);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
        const int size = decodeSize(blob, sqlite3_column_bytes(st, 1));
        if (runs.empty() || last == std::numeric_limits<sqlite3_int64>::max() || rowid != last + 1)
            runs.push_back({rowid, sizes.size()});
        sizes.push_back(size >= 0 && size < RowSizes::kNotHeld ? std::uint16_t(size) : RowSizes::kNotHeld);
        last = rowid;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return false;
    if (!sizes.empty()) {
        const sqlite3_int64 span = last - runs.front().rowid + 1;
        auto eachRow = [&](auto&& take) {
            for (size_t r = 0; r < runs.size(); ++r) {
                const size_t end = r + 1 < runs.size() ? runs[r + 1].at : sizes.size();
                for (size_t i = runs[r].at; i < end; ++i)
                    take(runs[r].rowid + sqlite3_int64(i - runs[r].at), sizes[i]);
            }
        };
        // Rowids are dense in a store that only grew; strays (negative rowids) or many
        // removals make them sparse. A row whose size the copy does not hold is read from
        // the table either way.
        if (span > sqlite3_int64(sizes.size()) * 2 + 1024) {
            s.sparse.reserve(sizes.size());
            eachRow([&](sqlite3_int64 rowid, std::uint16_t size) {
                if (size != RowSizes::kNotHeld)
                    s.sparse.emplace(rowid, size);
            });
        }
        else if (runs.size() == 1) {
            s.first = runs.front().rowid;
            s.dense = std::move(sizes);
        }
        else {
            s.first = runs.front().rowid;
            s.dense.assign(size_t(span), RowSizes::kNotHeld);
            eachRow([&](sqlite3_int64 rowid, std::uint16_t size) { s.dense[size_t(rowid - s.first)] = size; });
        }
    }
    s.filled = true;
    s.dataVersion = version;
    s.ownChanges = changes;
    return true;
}

// Reads the block of rows holding `rowid` into the copy, inside the statement that is
// running. False when the read failed (an interrupted query, damage).
bool readBlock(Connection& c, size_t block)
{
    RowSizes& s = c.sizes;
    const sqlite3_int64 from = s.first + sqlite3_int64(block) * RowSizes::kBlockRows;
    const sqlite3_int64 to = from + std::min<sqlite3_int64>(RowSizes::kBlockRows, sqlite3_int64(s.dense.size()) -
                                                                                  sqlite3_int64(block) * RowSizes::kBlockRows) -
                             1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, c.blockQuery, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_bind_int64(st, 1, from);
    sqlite3_bind_int64(st, 2, to);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(st, 0);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
        const int size = decodeSize(blob, sqlite3_column_bytes(st, 1));
        if (rowid >= from && rowid <= to)
            s.dense[size_t(rowid - s.first)] =
                size >= 0 && size < RowSizes::kNotHeld ? std::uint16_t(size) : RowSizes::kNotHeld;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        // Read again when next asked: a row left unread must not pass for one without a size.
        std::fill(s.dense.begin() + (from - s.first), s.dense.begin() + (to - s.first) + 1, RowSizes::kNotHeld);
        return false;
    }
    s.blockRead[block] = true;
    return true;
}

// What the score needs once per statement, as bm25 computes it.
struct QueryData {
    std::vector<double> idf;
    std::vector<double> freq;
    double avgdl = 0;
    bool sizesUsable = false;
    // A block that could not be read is not tried again in this statement; its rows' sizes
    // come from the table, row by row.
    bool blockFailed = false;
};

// The row's size from the copy, its block read first when it is not yet; -1 when the
// copy cannot tell (the size is then read from the table).
int sizeOf(Connection& c, QueryData& data, sqlite3_int64 rowid)
{
    RowSizes& s = c.sizes;
    if (!data.sizesUsable)
        return -1;
    if (!s.blockRead.empty() && rowid >= s.first && rowid - s.first < sqlite3_int64(s.dense.size())) {
        const size_t block = size_t((rowid - s.first) / RowSizes::kBlockRows);
        if (!s.blockRead[block] && (data.blockFailed || !readBlock(c, block))) {
            data.blockFailed = true;
            return -1;
        }
    }
    return s.of(rowid);
}

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

void deleteQueryData(void* data)
{
    delete static_cast<QueryData*>(data);
}

double inverseFrequency(sqlite3_int64 nRow, sqlite3_int64 nHit)
{
    double idf = std::log((double(nRow) - double(nHit) + 0.5) / (double(nHit) + 0.5));
    if (idf <= 0.0)
        idf = 1e-6;
    return idf;
}

// The per-statement figures as bm25 reads them: each phrase's number of matching rows
// counted over the whole table.
int countedStatistics(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& data, sqlite3_int64 nRow)
{
    int rc = SQLITE_OK;
    for (size_t i = 0; rc == SQLITE_OK && i < data.idf.size(); ++i) {
        sqlite3_int64 nHit = 0;
        rc = api->xQueryPhrase(fts, int(i), &nHit, countRow);
        if (rc == SQLITE_OK)
            data.idf[i] = inverseFrequency(nRow, nHit);
    }
    return rc;
}

// The same from the numbers the caller gives (see kTrigramPartRankFunction): a number of
// at least half the rows floors the weight as the exact number does.
int givenStatistics(QueryData& data, sqlite3_int64 nRow, int nVal, sqlite3_value** args)
{
    if (nVal != 2 + int(data.idf.size()) || sqlite3_value_int64(args[1]) != nRow)
        return SQLITE_MISMATCH;
    for (size_t i = 0; i < data.idf.size(); ++i)
        data.idf[i] = inverseFrequency(nRow, sqlite3_value_int64(args[2 + i]));
    return SQLITE_OK;
}

// The numbers after the column weights (see kGivenRankFunction), one for each phrase.
int givenAfterWeights(QueryData& data, sqlite3_int64 nRow, int columns, int nVal, sqlite3_value** args)
{
    if (nVal != columns + int(data.idf.size()))
        return SQLITE_MISMATCH;
    for (size_t i = 0; i < data.idf.size(); ++i) {
        sqlite3_value* hits = args[columns + int(i)];
        const int type = sqlite3_value_type(hits);
        if (type == SQLITE_INTEGER)
            data.idf[i] = inverseFrequency(nRow, sqlite3_value_int64(hits));
        else if (type == SQLITE_FLOAT)
            data.idf[i] = sqlite3_value_double(hits);
        else
            return SQLITE_MISMATCH;
    }
    return SQLITE_OK;
}

// One phrase's part of a row's score, given its weight and its row frequency term.
double phraseScore(double weight, double frequencyTerm)
{
    return weight * frequencyTerm;
}

// The statistics and arithmetic are those of SQLite's bm25 (k1 1.2, b 0.75, an IDF
// floored at 1e-6), operation for operation, so the doubles come out the same.
void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int nVal, sqlite3_value** args)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    const auto* function = static_cast<const Function*>(api->xUserData(fts));
    Connection& c = *function->table;
    auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
    int rc = SQLITE_OK;
    if (!data) {
        auto made = std::make_unique<QueryData>();
        int phrases = api->xPhraseCount(fts);
        if (function->hits == Function::Hits::given) {
            const sqlite3_int64 scored = nVal > 0 ? sqlite3_value_int64(args[0]) : -1;
            if (scored < 0 || scored > phrases) {
                sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
                return;
            }
            phrases = int(scored);
        }
        made->idf.assign(size_t(phrases), 0.0);
        made->freq.assign(size_t(phrases), 0.0);
        sqlite3_int64 nRow = 0;
        sqlite3_int64 nToken = 0;
        rc = api->xRowCount(fts, &nRow);
        if (rc == SQLITE_OK)
            rc = api->xColumnTotalSize(fts, -1, &nToken);
        if (rc == SQLITE_OK)
            made->avgdl = double(nToken) / double(nRow);
        if (rc == SQLITE_OK)
            rc = function->hits == Function::Hits::given ? givenStatistics(*made, nRow, nVal, args)
                 : function->hits == Function::Hits::givenAfterWeights
                     ? givenAfterWeights(*made, nRow, api->xColumnCount(fts), nVal, args)
                     : countedStatistics(api, fts, *made, nRow);
        if (rc == SQLITE_OK)
            made->sizesUsable = refresh(c, nRow);
        if (rc == SQLITE_OK)
            rc = api->xSetAuxdata(fts, made.get(), deleteQueryData);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        data = made.release();
    }
    // Each phrase's instances one after the other, in the order the instances of all
    // phrases merged would list them: every phrase's frequency adds up the same weights
    // in the same order, without the merged list being made for each row.
    const int columns = api->xColumnCount(fts);
    for (size_t phrase = 0; rc == SQLITE_OK && phrase < data->freq.size(); ++phrase) {
        double freq = 0.0;
        Fts5PhraseIter it;
        int column = 0;
        int offset = 0;
        rc = api->xPhraseFirst(fts, int(phrase), &it, &column, &offset);
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
            // A column the table does not have is damage, as the merged list takes it.
            if (column >= columns)
                rc = SQLITE_CORRUPT_VTAB;
            else
                freq +=
                    function->hits != Function::Hits::given && nVal > column ? sqlite3_value_double(args[column]) : 1.0;
        }
        data->freq[phrase] = freq;
    }
    int nTok = sizeOf(c, *data, api->xRowid(fts));
    if (rc == SQLITE_OK && nTok < 0)
        rc = api->xColumnSize(fts, -1, &nTok);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const double D = double(nTok);
    double score = 0.0;
    for (size_t i = 0; i < data->idf.size(); ++i) {
        const double f = data->freq[i];
        score += phraseScore(data->idf[i], (f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / data->avgdl)));
    }
    sqlite3_result_double(ctx, -1.0 * score);
}

void phrasesHeld(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**)
{
    const int phrases = api->xPhraseCount(fts);
    if (phrases > 62) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_int64 held = 0;
    for (int phrase = 0; phrase < phrases; ++phrase) {
        Fts5PhraseIter it;
        int column = -1;
        int offset = 0;
        const int rc = api->xPhraseFirst(fts, phrase, &it, &column, &offset);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        if (column >= 0)
            held |= sqlite3_int64(1) << phrase;
    }
    sqlite3_result_int64(ctx, held);
}

fts5_api* moduleApi(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

} // namespace

double phraseWeight(sqlite3_int64 rows, sqlite3_int64 hits)
{
    return inverseFrequency(rows, hits);
}

double weighedScore(double unitScore, double weight)
{
    // As the ranking adds up one phrase: 0.0 + weight * term, negated; the unit score is
    // -(0.0 + 1.0 * term), whose term comes back exactly.
    double score = 0.0;
    score += phraseScore(weight, -unitScore);
    return -1.0 * score;
}

std::optional<std::string> prefixToken(sqlite3* db, const std::string& text)
{
    fts5_api* api = moduleApi(db);
    if (!api || text.size() > size_t(INT32_MAX))
        return std::nullopt;
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    if (api->xFindTokenizer(api, "porter", &userData, &tokenizer) != SQLITE_OK)
        return std::nullopt;
    // As the table's schema names it: porter over unicode61 with its defaults.
    const char* args[] = {"unicode61"};
    Fts5Tokenizer* made = nullptr;
    if (tokenizer.xCreate(userData, args, 1, &made) != SQLITE_OK)
        return std::nullopt;
    struct Tokens {
        std::vector<std::string> tokens;
        bool colocated = false;
    } found;
    const int rc =
        tokenizer.xTokenize(made, &found, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, text.data(), int(text.size()),
                            [](void* context, int flags, const char* token, int n, int, int) {
                                auto* into = static_cast<Tokens*>(context);
                                into->colocated = into->colocated || (flags & FTS5_TOKEN_COLOCATED);
                                into->tokens.emplace_back(token, size_t(n));
                                return SQLITE_OK;
                            });
    tokenizer.xDelete(made);
    if (rc != SQLITE_OK || found.colocated || found.tokens.size() != 1)
        return std::nullopt;
    return found.tokens.front();
}

std::optional<sqlite3_int64> indexedRows(sqlite3* db)
{
    // The averages record (rowid 1 of the index's data): the number of rows as a varint,
    // then each column's number of tokens.
    sqlite3_stmt* st = nullptr;
    std::optional<sqlite3_int64> rows;
    if (sqlite3_prepare_v2(db, "SELECT block FROM vembas_fts_data WHERE id = 1", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
        int at = 0;
        if (const std::optional<sqlite3_uint64> value = readVarint(p, sqlite3_column_bytes(st, 0), at))
            rows = sqlite3_int64(*value);
    }
    sqlite3_finalize(st);
    if (rows && *rows < 0)
        rows.reset();
    return rows;
}

bool registerRank(sqlite3* db)
{
    fts5_api* api = db ? moduleApi(db) : nullptr;
    if (!api || api->iVersion < 2)
        return false;
    // Each table's functions keep the sizes of that table: a row's size in the other
    // table would give another score.
    auto fullText =
        std::make_shared<Connection>(Connection{db, "SELECT id, sz FROM vembas_fts_docsize ORDER BY id",
                                                "SELECT (SELECT min(id) FROM vembas_fts_docsize), "
                                                "(SELECT max(id) FROM vembas_fts_docsize)",
                                                "SELECT id, sz FROM vembas_fts_docsize WHERE id BETWEEN ?1 AND ?2",
                                                {}});
    auto trigrams =
        std::make_shared<Connection>(Connection{db, "SELECT id, sz FROM vembas_tri_docsize ORDER BY id",
                                                "SELECT (SELECT min(id) FROM vembas_tri_docsize), "
                                                "(SELECT max(id) FROM vembas_tri_docsize)",
                                                "SELECT id, sz FROM vembas_tri_docsize WHERE id BETWEEN ?1 AND ?2",
                                                {}});
    const std::pair<const char*, Function> functions[] = {
        {kRankFunction, {fullText, Function::Hits::counted}},
        {kGivenRankFunction, {fullText, Function::Hits::givenAfterWeights}},
        {kTrigramRankFunction, {trigrams, Function::Hits::counted}},
        {kTrigramPartRankFunction, {trigrams, Function::Hits::given}},
    };
    for (const auto& [name, function] : functions) {
        auto* f = new Function(function);
        if (api->xCreateFunction(api, name, f, rank, [](void* p) { delete static_cast<Function*>(p); }) != SQLITE_OK) {
            delete f;
            return false;
        }
    }
    return api->xCreateFunction(api, kPhrasesHeldFunction, nullptr, phrasesHeld, nullptr) == SQLITE_OK;
}

} // namespace vemba::fts
