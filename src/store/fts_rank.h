#pragma once

#include <sqlite3.h>

namespace vemba::fts {

// The name of the ranking function that registerRank adds to a connection.
inline constexpr const char* kRankFunction = "vemba_bm25";

// Adds kRankFunction to the connection's full-text module: the same score as SQLite's
// own bm25 (called with the same column weights, it answers bit for bit the same
// value), but the length of each matching row is read from a copy of the whole
// vembas_fts_docsize table that the connection keeps while the database is unchanged,
// instead of one look-up per row. A broad prefix matches tens of thousands of rows, and
// those look-ups were most of the time of ranking them. Answers false (and adds nothing)
// when the module's programming interface cannot be reached.
bool registerRank(sqlite3* db);

} // namespace vemba::fts
