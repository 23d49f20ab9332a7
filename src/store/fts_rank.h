#pragma once

#include <sqlite3.h>

namespace vemba::fts {

// The name of the ranking function that registerRank adds to a connection.
inline constexpr const char* kRankFunction = "vemba_bm25";
// The same function for the trigram table (vembas_tri); it may only rank that table.
inline constexpr const char* kTrigramRankFunction = "vemba_bm25_tri";

// Adds kRankFunction and kTrigramRankFunction to the connection's full-text module: the same score as SQLite's
// own bm25 (called with the same column weights, it answers bit for bit the same
// value), but the length of each matching row is read from a copy of the whole
// docsize table of the ranked table that the connection keeps while the database is unchanged,
// instead of one look-up per row. A broad prefix matches tens of thousands of rows, and
// those look-ups were most of the time of ranking them. Answers false (and adds nothing)
// when the module's programming interface cannot be reached.
bool registerRank(sqlite3* db);

} // namespace vemba::fts
