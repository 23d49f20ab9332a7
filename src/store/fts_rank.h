#pragma once

#include <sqlite3.h>

namespace vemba::fts {

// The name of the ranking function that registerRank adds to a connection.
inline constexpr const char* kRankFunction = "vemba_bm25";
// The same function for the trigram table (vembas_tri); it may only rank that table.
inline constexpr const char* kTrigramRankFunction = "vemba_bm25_tri";
// vembas_tri ranked as bm25(vembas_tri) ranks an expression of the match's first
// `scored` phrases, with the numbers of rows holding them given rather than counted:
//   vemba_bm25_tri_part(vembas_tri, scored, rows, hits_1, ..., hits_scored)
// `rows` is the table's row count that the hits were counted against; hits_i is the
// number of rows holding phrase i, or any number of at least half the rows when that
// many hold it (bm25 weighs such a phrase the same whatever the number). Phrases after
// the first `scored` only narrow the rows that match. The function fails when the
// table does not hold `rows` rows.
inline constexpr const char* kTrigramPartRankFunction = "vemba_bm25_tri_part";
// More than one phrase held by at least half the rows can add to a row's score, with
// room for rounding: bm25 floors such a phrase's weight at 1e-6, and its term stays
// below (k1 + 1) times the weight.
inline constexpr double kCommonPhraseScoreBound = 2.2e-6 * 1.0001;

// Adds kRankFunction, kTrigramRankFunction and kTrigramPartRankFunction to the connection's full-text module: the same
// score as SQLite's own bm25 (called with the same column weights, it answers bit for bit the same value), but the
// length of each matching row is read from a copy of the whole docsize table of the ranked table that the connection
// keeps while the database is unchanged, instead of one look-up per row. A broad prefix matches tens of thousands of
// rows, and those look-ups were most of the time of ranking them. Answers false (and adds nothing) when the module's
// programming interface cannot be reached.
bool registerRank(sqlite3* db);

} // namespace vemba::fts
