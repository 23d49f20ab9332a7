/*
 * Writes items through the store's own calls, then checks them twice: through its reads, and by
 * plain SQL on the same file, which shows columns and index rows that the reads don't return. The
 * same SQL route sets up states the calls under test don't produce, such as rows held for an
 * account, misplaced index rows, malformed values and triggers that refuse a write. Most checks
 * concern what one call must change together: the item's row, its rows in both full-text tables,
 * its queued sync operation and any recorded refusal. The rest pin down which rows each read
 * leaves out, above all held ones.
 */
#include "store_test_support.h"

#include "core/json.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class ItemsTest : public StoreFileTest {
  protected:
    // GoogleTest builds a new fixture for each test, so each one opens its store anew and no test
    // can lean on rows another has written.
    void SetUp() override { db = openStore(); }

    Vemba fullItem()
    {
        // The values are picked so that a mixed-up or dropped column shows: the update time
        // differs from the creation time, the title is empty rather than absent, and one
        // attachment has no mime type.
        Vemba v = textItem("full", 100, "Quarterly report draft");
        v.updatedAt = 105;
        v.source = Source::hotkey;
        v.promoted = true;
        v.device = "Desk";
        v.mime = "text/plain";
        v.filename = "report.txt";
        v.blobKey = "6f1c2a9e-0000-4000-8000-000000000001";
        v.tags = {"todo", "url"};
        v.userTags = {"Work"};
        v.title = "";
        v.note = "for Monday";
        v.attachments = {{"a1", "chart.png", "image/png", 42}, {"a2", "notes", std::nullopt, 7}};
        return v;
    }

    // Being a member of the derived class, this is destroyed before the members of StoreFileTest,
    // so the store goes before whatever the base holds for the file.
    std::unique_ptr<VembaDb> db;
};

TEST_F(ItemsTest, UpsertRoundTripsEveryField)
{
    const Vemba v = fullItem();
    db->upsert(v);
    const auto back = db->getByUid("full");
    ASSERT_TRUE(back.has_value());
    // Comparing the JSON covers all the fields toJson writes in one go; a field it leaves out
    // would not be checked here.
    EXPECT_EQ(dumpJson(back->toJson()), dumpJson(v.toJson()));
}

TEST_F(ItemsTest, UpsertKeepsTheColumnsItDoesNotWrite)
{
    db->upsert(fullItem(), /*haveBlob=*/true);
    // None of these columns is set by fullItem, so only the store can carry them over the second
    // upsert. The word quokka occurs nowhere else in the item, which lets the search below prove
    // that the attachment text was indexed again.
    rawExec("UPDATE vembas SET enrich_level = 3, suppressed_tags = '[\"todo\"]', attachment_text = 'quokka', "
            "use_count = 2.5, last_used_at = 77, held_by = 'acct-1' WHERE uid = 'full'");

    Vemba changed =
        fullItem().copyWith({.content = QString("Final report"), .preview = QString("Final report"), .updatedAt = 200});
    // Passing false does not clear the flag: the row below still reads have_blob 1 from the first
    // upsert.
    db->upsert(changed, /*haveBlob=*/false);

    // In SQL a NULL in any operand makes the whole concatenation NULL, so a single lost column
    // fails this comparison.
    EXPECT_EQ(rawColumn("SELECT have_blob || ',' || enrich_level || ',' || suppressed_tags || ',' || attachment_text "
                        "|| ',' || use_count || ',' || last_used_at || ',' || held_by FROM vembas WHERE uid = 'full'"),
              QStringList{"1,3,[\"todo\"],quokka,2.5,77,acct-1"});
    EXPECT_EQ(db->getByUid("full")->content, "Final report");
    EXPECT_EQ(db->getByUid("full")->updatedAt, 200);
    // Re-indexed with the stored attachment text; the old rows are gone.
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE uid = 'full'"), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_tri WHERE uid = 'full'"), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE vembas_fts MATCH 'quokka'"), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE vembas_fts MATCH 'quarterly'"), 0);
    // Without quotes these are two terms that must both match. The trigram table finds "rep"
    // inside "report", which a whole-word index would not do without a prefix mark.
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_tri WHERE vembas_tri MATCH 'final rep'"), 1);
}

TEST_F(ItemsTest, IndexRowsAreReplacedWhereverTheyLie)
{
    db->upsert(textItem("a", 1, "alpha"));
    db->upsert(textItem("b", 2, "bravo"));
    // Rows whose rowids no longer follow their items (as an older version or a VACUUM
    // leaves them): a's rows move away, and a stray row takes the rowid c will get.
    rawExec("UPDATE vembas_fts SET rowid = 500 WHERE uid = 'a'");
    rawExec("UPDATE vembas_tri SET rowid = 500 WHERE uid = 'a'");
    // Items a and b took rowids 1 and 2 in the new store, so c is due 3, where this row already
    // lies.
    rawExec("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) VALUES (3, 'stray', '', 'stray', '', '')");

    db->upsert(textItem("a", 1, "alpha again"));
    db->upsert(textItem("c", 3, "charlie"));

    // All four uids are there once: a's moved row was replaced and not doubled, and writing c
    // neither failed on the taken rowid nor wiped out the stray row.
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts ORDER BY uid"), (QStringList{"a", "b", "c", "stray"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_tri ORDER BY uid"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH 'again OR charlie' ORDER BY uid"),
              (QStringList{"a", "c"}));
    // The delete has to reach a's index rows after the move as well, or searches would go on
    // matching an item that is gone.
    db->deleteItem("a");
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_tri ORDER BY uid"), (QStringList{"b", "c"}));
}

TEST_F(ItemsTest, UpsertStoresAbsentValuesAsNull)
{
    Vemba v = textItem("n", 1, "x");
    v.content.reset();
    v.preview.reset();
    db->upsert(v);
    // Only the first two columns are guarded by coalesce. Empty tag lists must be stored as [] and
    // not as NULL, since a NULL there would turn the whole result into NULL.
    EXPECT_EQ(rawColumn("SELECT coalesce(content_hash, 'null') || coalesce(attachments, 'null') || tags || user_tags "
                        "FROM vembas WHERE uid = 'n'"),
              QStringList{"nullnull[][]"});
    EXPECT_TRUE(db->getByUid("n")->attachments.isEmpty());
    // Absent content is not the same as empty content: this row must not answer a lookup of "",
    // while an item stored with "" does (see ContentHashSamplesAndEqualityDecides).
    EXPECT_FALSE(db->uidByContent("").has_value());
}

TEST_F(ItemsTest, UpsertQueuesPushOnlyWhenAsked)
{
    db->upsert(textItem("a", 10, "one"));
    EXPECT_EQ(db->pendingCount(), 0);
    db->recordOpRefused("a", kOpPush, 413, 11);
    // The push is queued at the item's update time, 20, not its creation time, 10. Queuing it also
    // drops the refusal recorded for the earlier push.
    db->upsert(textItem("a", 10, "one").copyWith({.updatedAt = 20}), false, /*queuePush=*/true);
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"push", 20, "a"}}));
    EXPECT_FALSE(db->rejectionFor("a").has_value());
}

TEST_F(ItemsTest, FailedUpsertLeavesNothingBehind)
{
    db->upsert(textItem("a", 10, "before"));
    // The trigger makes only the queue insert fail, so the item and index writes of the same
    // upsert have to be undone with it. Both cases are tried: over a stored item, whose old text
    // must stay searchable, and for a new one.
    rawExec("CREATE TRIGGER no_queue BEFORE INSERT ON pending_ops BEGIN SELECT RAISE(ABORT, 'queue refused'); END");

    EXPECT_THROW(db->upsert(textItem("a", 10, "after"), false, true), StoreError);
    EXPECT_THROW(db->upsert(textItem("b", 11, "new"), false, true), StoreError);

    EXPECT_EQ(db->getByUid("a")->content, "before");
    EXPECT_FALSE(db->getByUid("b").has_value());
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts ORDER BY uid"), QStringList{"a"});
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE vembas_fts MATCH 'before'"), 1);
}

TEST_F(ItemsTest, TouchMovesToTopAndQueues)
{
    db->upsert(textItem("a", 10, "old"));
    db->upsert(textItem("b", 20, "newer"));
    // Refusals are kept per operation: the push queued by touch clears the push refusal, while the
    // delete refusal from time 22 stays and is what rejectionFor returns.
    db->recordOpRefused("a", kOpPush, 500, 21);
    db->recordOpRefused("a", kOpDelete, 500, 22);

    db->touch("a", 30, /*queuePush=*/true);
    EXPECT_EQ(db->mostRecentUid(), "a");
    EXPECT_EQ(db->getByUid("a")->createdAt, 30);
    EXPECT_EQ(db->getByUid("a")->updatedAt, 30);
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"push", 30, "a"}}));
    EXPECT_EQ(db->rejectionFor("a"), (SyncRejection{"delete", 22, 500}));

    // Touching a uid that has no row must neither throw nor create an item.
    db->touch("ghost", 40, true);
    EXPECT_FALSE(db->hasPendingDelete("ghost"));
    EXPECT_EQ(db->syncStateFor("ghost"), 1);
    EXPECT_FALSE(db->getByUid("ghost").has_value());
}

TEST_F(ItemsTest, DeleteRemovesTheItemAndWhatIsKeptAboutIt)
{
    db->upsert(textItem("a", 10, "doomed"));
    db->upsert(textItem("b", 11, "bystander"));
    // Both items get the same set of side rows, so b's rows surviving shows that the delete goes
    // by uid and does not empty the tables.
    for (const QString& uid : {QStringLiteral("a"), QStringLiteral("b")}) {
        rawExec(QStringLiteral("INSERT INTO vectors (uid, chunk, dim, vec) VALUES ('%1', 0, 1, x'00000000'), "
                               "('%1', 1, 1, x'00000000')")
                    .arg(uid));
        rawExec(QStringLiteral("INSERT INTO ai_records (uid, ai_at, ai_level) VALUES ('%1', 1, 1)").arg(uid));
        rawExec(
            QStringLiteral("INSERT INTO query_memory (term, uid, count, last_at) VALUES ('t', '%1', 1, 1)").arg(uid));
        // The tag row has the same key text as the uid row. Only the kind tells them apart, so a
        // delete by key alone would also lose what is remembered about a tag that happens to be
        // named like the uid.
        rawExec(QStringLiteral("INSERT INTO context_memory (app, kind, key, count, last_at) VALUES "
                               "('slack', 'uid', '%1', 1, 1), ('slack', 'tag', '%1', 1, 1)")
                    .arg(uid));
        rawExec(QStringLiteral("INSERT INTO reminders (vemba_uid, remind_at) VALUES ('%1', 5)").arg(uid));
    }
    db->queueOpInTxn("a", kOpPush, 12);
    db->recordOpRefused("a", kOpDelete, 403, 13);

    db->deleteItem("a");

    EXPECT_FALSE(db->getByUid("a").has_value());
    for (const char* table : {"vembas_fts", "vembas_tri", "vectors", "ai_records", "query_memory"})
        EXPECT_EQ(rawColumn(QStringLiteral("SELECT DISTINCT uid FROM %1 ORDER BY uid").arg(table)), QStringList{"b"})
            << table;
    EXPECT_EQ(rawColumn("SELECT kind || ':' || key FROM context_memory ORDER BY kind, key"),
              (QStringList{"tag:a", "tag:b", "uid:b"}));
    // Deleting queues nothing and forgets nothing of the sync bookkeeping or reminders.
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"push", 12, "a"}}));
    EXPECT_EQ(db->rejectionCount(), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM reminders"), 2);
}

TEST_F(ItemsTest, ByUidsFollowsInputOrderAndSkipsHeldAndMissing)
{
    db->upsert(textItem("a", 1, "a"));
    db->upsert(textItem("b", 2, "b"));
    db->upsert(textItem("c", 3, "c"));
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'a'");

    QStringList uids;
    for (const Vemba& v : db->byUids({"b", "a", "x", "b", "c"}))
        uids << v.uid;
    // The result is not a set: b was asked for twice and comes back twice. The held a and the
    // unknown x leave no gap or placeholder.
    EXPECT_EQ(uids, (QStringList{"b", "b", "c"}));
    EXPECT_TRUE(db->byUids({}).isEmpty());
    EXPECT_TRUE(db->getByUid("a").has_value()); // reads by uid see held rows
}

TEST_F(ItemsTest, ContentHashSamplesAndEqualityDecides)
{
    // 640 bytes: every tenth byte is sampled, so byte 5 is not and byte 10 is.
    const QString base(640, u'k');
    QString otherAt5 = base, otherAt10 = base;
    otherAt5[5] = u'z';
    otherAt10[10] = u'z';
    db->upsert(textItem("base", 1, base));
    db->upsert(textItem("at5", 2, otherAt5));
    db->upsert(textItem("at10", 3, otherAt10));
    db->upsert(textItem("ab", 4, "ab"));
    db->upsert(textItem("empty", 5, ""));

    const auto hashOf = [&](const char* uid) { return rawInt("SELECT content_hash FROM vembas WHERE uid = ?", uid); };
    EXPECT_EQ(hashOf("base"), hashOf("at5"));
    EXPECT_NE(hashOf("base"), hashOf("at10"));
    // The hash starts from the length and takes in each sampled byte as h * 31 + byte. For "ab"
    // that is (2 * 31 + 97) * 31 + 98 = 5027; the empty text has length 0 and no bytes, which
    // gives 0.
    EXPECT_EQ(hashOf("ab"), (2 * 31 + 'a') * 31 + 'b');
    EXPECT_EQ(hashOf("empty"), 0);

    // base and at5 have the same length and the same hash, so the hash only narrows the lookup.
    // Without comparing the full content, one of these two lines would return the other's uid.
    EXPECT_EQ(db->uidByContent(base), "base");
    EXPECT_EQ(db->uidByContent(otherAt5), "at5");
    EXPECT_EQ(db->uidByContent(""), "empty");
    EXPECT_FALSE(db->uidByContent("abc").has_value());
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'ab'");
    EXPECT_FALSE(db->uidByContent("ab").has_value());
}

TEST_F(ItemsTest, RecencyReadsSkipHeldRows)
{
    EXPECT_TRUE(db->isEmpty());
    EXPECT_FALSE(db->mostRecentUid().has_value());
    for (int i = 1; i <= 4; ++i)
        db->upsert(textItem(QStringLiteral("i%1").arg(i), i * 10, QStringLiteral("item %1").arg(i)));
    // i4 is the newest, so a read that forgot the held condition would return it first and shift
    // each position by one.
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'i4'");

    QStringList order;
    for (const Vemba& v : db->allRows())
        order << v.uid;
    EXPECT_EQ(order, (QStringList{"i3", "i2", "i1"}));
    EXPECT_EQ(db->mostRecentUid(), "i3");
    EXPECT_EQ(db->nthMostRecentUid(1), db->mostRecentUid());
    // Positions count from 1 among the visible rows: 3 is the oldest of the three, while 4 and 0
    // give nothing.
    EXPECT_EQ(db->nthMostRecentUid(3), "i1");
    EXPECT_FALSE(db->nthMostRecentUid(4).has_value());
    EXPECT_FALSE(db->nthMostRecentUid(0).has_value());

    rawExec("UPDATE vembas SET held_by = 'old'");
    EXPECT_TRUE(db->isEmpty());
}

TEST_F(ItemsTest, RetentionReadsSeeOnlyVisibleHistory)
{
    for (int i = 1; i <= 5; ++i)
        db->upsert(blobItem(QStringLiteral("h%1").arg(i), i * 10, Kind::photo, QStringLiteral("k%1").arg(i)));
    // The Vault item is newer than all the history and the held one older. If either were counted,
    // the count of 5 or the cut after the newest two would be off.
    db->upsert(textItem("kept", 60, "vault").copyWith({.promoted = true}));
    db->upsert(textItem("held", 5, "held history"));
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'held'");

    EXPECT_EQ(db->countUnpromoted(), 5);
    // The newest two, h5 and h4, are kept and the rest are listed newest first. Each pair is the
    // blob key, then the uid.
    EXPECT_EQ(db->unpromotedBeyond(2), (QList<BlobRow>{{"k3", "h3"}, {"k2", "h2"}, {"k1", "h1"}}));
    EXPECT_TRUE(db->unpromotedBeyond(5).isEmpty());
    // The limit is exclusive: h3, created at exactly 30, is not older than 30. The rows are sorted
    // here because this test does not rely on the order they come in.
    QList<BlobRow> older = db->unpromotedOlderThan(30);
    std::sort(older.begin(), older.end(), [](const BlobRow& a, const BlobRow& b) { return a.uid < b.uid; });
    EXPECT_EQ(older, (QList<BlobRow>{{"k1", "h1"}, {"k2", "h2"}}));
}

TEST_F(ItemsTest, ClearUnpromotedRemovesVisibleHistoryOnly)
{
    // Two blob keys are each used by a row that goes and a row that stays: "shared" by a Vault
    // item, "held-key" by a held one. Neither may be reported as free, or a caller that removes
    // the reported blobs would take them from the remaining row.
    db->upsert(blobItem("shared-history", 10, Kind::photo, "shared"));
    db->upsert(blobItem("shared-vault", 11, Kind::photo, "shared").copyWith({.promoted = true}));
    db->upsert(blobItem("own", 12, Kind::file, "own-key"));
    db->upsert(blobItem("held-twin", 13, Kind::file, "held-key"));
    db->upsert(blobItem("visible-twin", 14, Kind::file, "held-key"));
    db->upsert(textItem("text", 15, "plain history"));
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'held-twin'");
    db->queueOpInTxn("text", kOpPush, 15);
    db->queueOpInTxn("shared-vault", kOpPush, 11);
    db->recordOpRefused("own", kOpDelete, 500, 16);
    rawExec("INSERT INTO vectors (uid, dim, vec) VALUES ('text', 1, x'00000000'), ('shared-vault', 1, x'00000000')");

    const ClearedHistory cleared = db->clearUnpromoted(99, /*queueDeletes=*/true);

    // Only own-key has lost its last user. The uid list is longer, since it names every removed
    // item, including those without a blob or with a shared one.
    EXPECT_EQ(cleared.blobKeys, QSet<QString>{"own-key"});
    QStringList uids = cleared.uids;
    uids.sort();
    EXPECT_EQ(uids, (QStringList{"own", "shared-history", "text", "visible-twin"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas ORDER BY uid"), (QStringList{"held-twin", "shared-vault"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts ORDER BY uid"), (QStringList{"held-twin", "shared-vault"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_tri ORDER BY uid"), (QStringList{"held-twin", "shared-vault"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vectors"), QStringList{"shared-vault"});
    // The delete takes the place of the push that text had queued at 15, and the Vault item's push
    // is left alone. The refused delete of own is forgotten as a new one is queued.
    EXPECT_EQ(rawColumn("SELECT uid || ':' || op || ':' || queued_at FROM pending_ops ORDER BY uid, op"),
              (QStringList{"own:delete:99", "shared-history:delete:99", "shared-vault:push:11", "text:delete:99",
                           "visible-twin:delete:99"}));
    EXPECT_EQ(db->rejectionCount(), 0);
}

TEST_F(ItemsTest, ClearUnpromotedWithNothingToClearChangesNothing)
{
    db->upsert(textItem("vault", 1, "kept").copyWith({.promoted = true}));
    db->upsert(textItem("held", 2, "held"));
    rawExec("UPDATE vembas SET held_by = 'old' WHERE uid = 'held'");
    const ClearedHistory cleared = db->clearUnpromoted(50, true);
    EXPECT_TRUE(cleared.blobKeys.isEmpty());
    EXPECT_TRUE(cleared.uids.isEmpty());
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas"), 2);
    EXPECT_EQ(db->pendingCount(), 0);
}

TEST_F(ItemsTest, BulkLoadUsesGivenIndexTextAndBlobFlags)
{
    const QList<Vemba> items = {blobItem("p", 1, Kind::photo, "kp"), textItem("t", 2, "derived here")};
    // The word wombat is in neither item, so finding it proves the given text was used for p. No
    // text is given for t, so its index rows must come from its content.
    IndexText given;
    given.uid = "p";
    given.body = "wombat";
    given.tri = "wombat";
    db->bulkLoad(items, [](const Vemba& v) { return v.kind == Kind::photo; }, {{"p", given}});

    // The flag follows the uid directly: p1 is the photo the callback accepted, t0 the text item
    // it did not.
    EXPECT_EQ(rawColumn("SELECT uid || have_blob FROM vembas ORDER BY uid"), (QStringList{"p1", "t0"}));
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH 'wombat'"), QStringList{"p"});
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH 'derived'"), QStringList{"t"});
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_tri WHERE vembas_tri MATCH 'ombat'"), QStringList{"p"});

    // Loading an item again replaces it without leaving a second set of index rows.
    db->bulkLoad({textItem("t", 3, "loaded again")}, nullptr);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE uid = 't'"), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_tri WHERE uid = 't'"), 1);
    EXPECT_EQ(db->getByUid("t")->content, "loaded again");
}

TEST_F(ItemsTest, FailedBulkLoadLoadsNothing)
{
    // The refused item comes second in the list, so a's row, already valid by itself, must not
    // remain either.
    rawExec("CREATE TRIGGER no_bad BEFORE INSERT ON vembas WHEN NEW.uid = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db->bulkLoad({textItem("a", 1, "a"), textItem("bad", 2, "b")}, nullptr), StoreError);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas"), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts"), 0);
}

TEST_F(ItemsTest, StoredValuesReadLeniently)
{
    // Plain SQL is used to store values the item type cannot express: an unknown kind and source,
    // a promoted flag of 7, broken JSON, and valid JSON that is not an array.
    rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, promoted, byte_size, tags, user_tags, "
            "attachments) VALUES "
            "('odd', 1, 1, 'note', 'fax', 7, 3, '{not json', '\"a string\"', 'not json either'), "
            "('file', 2, 2, 'file', 'share', 0, 0, NULL, '', '[{\"id\":\"x\",\"size\":2.9}, 5]')");
    // Nothing here may throw or hide the row: an unknown kind reads as other, an unknown source as
    // api, any of the unusable lists as empty, and the 7 as true.
    const auto odd = db->getByUid("odd");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->kind, Kind::other);
    EXPECT_EQ(odd->source, Source::api);
    EXPECT_TRUE(odd->promoted);
    EXPECT_TRUE(odd->tags.isEmpty());
    EXPECT_TRUE(odd->userTags.isEmpty());
    EXPECT_TRUE(odd->attachments.isEmpty());

    const auto file = db->getByUid("file");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, Kind::file);
    EXPECT_EQ(file->source, Source::share);
    // The list is read element by element: the object without a name gets "file" and no mime type,
    // its size 2.9 is cut to 2, and the bare 5 is skipped without losing the entry before it.
    EXPECT_EQ(file->attachments, (QList<Attachment>{{"x", "file", std::nullopt, 2}}));
}

} // namespace
