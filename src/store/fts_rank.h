#pragma once

#include <optional>
#include <sqlite3.h>
#include <string>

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
// vembas_fts ranked as kRankFunction ranks it with the same column weights, with the
// numbers of rows holding each phrase given rather than counted:
//   vemba_bm25_given(vembas_fts, weight_0, ..., weight_last_column, hits_1, ..., hits_n)
// with one value for every phrase of the match, in the match's order: an integer, the
// number of rows holding the phrase, or a real, the phrase's weight itself (phraseWeight);
// it fails on any other number or type of arguments. A match split over rowid ranges
// counts each phrase's rows once over its range, instead of once over the whole table in
// every range, or not at all where the weights come out the same without the numbers.
inline constexpr const char* kGivenRankFunction = "vemba_bm25_given";
// For a row of vembas_fts, the phrases of the match it holds, phrase i as bit i:
//   vemba_phrases_held(vembas_fts)
// Null where the match has more than 62 phrases.
inline constexpr const char* kPhrasesHeldFunction = "vemba_phrases_held";
// More than one phrase held by at least half the rows can add to a row's score, with
// room for rounding: bm25 floors such a phrase's weight at 1e-6, and its term stays
// below (k1 + 1) times the weight.
inline constexpr double kCommonPhraseScoreBound = 2.2e-6 * 1.0001;

// Adds kRankFunction, kGivenRankFunction, kTrigramRankFunction and kTrigramPartRankFunction (and
// kPhrasesHeldFunction) to the connection's full-text module: the same score as SQLite's own bm25 (called with the
// same column weights, it answers bit for bit the same value), but the length of each matching row is read from a
// copy of the whole docsize table of the ranked table that the connection keeps while the database is unchanged,
// instead of one look-up per row. A broad prefix matches tens of thousands of rows, and those look-ups were most of
// the time of ranking them. Answers false (and adds nothing) when the module's programming interface cannot be
// reached.
bool registerRank(sqlite3* db);

// A phrase's weight in bm25 (its inverse document frequency, floored at 1e-6) over a
// table of `rows` rows of which `hits` hold the phrase. At least half the rows holding it
// give the floor, whatever their number.
double phraseWeight(sqlite3_int64 rows, sqlite3_int64 hits);
// The score kGivenRankFunction answers for a row of a match of one phrase given the
// weight `weight`, from the score it answers for the row given the weight 1.0: the same
// double, bit for bit.
double weighedScore(double unitScore, double weight);
// The one token vembas_fts's tokenizer ('porter unicode61') makes of `text` written as a
// prefix in a match ("text"*); nothing where it makes none, several, or cannot be reached.
std::optional<std::string> prefixToken(sqlite3* db, const std::string& text);
// The number of rows of vembas_fts, as its ranking functions read it, in the snapshot of
// the connection's open read; nothing when the record cannot be read.
std::optional<sqlite3_int64> indexedRows(sqlite3* db);

} // namespace vemba::fts
