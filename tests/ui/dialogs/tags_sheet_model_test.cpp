// The tag manager's lists and its changes, against both repositories.
#include "repo_fixture.h"
#include "ui/dialogs/logic/tags_sheet_model.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class TagsSheetModelTest : public RepoTest {
  protected:
    // The name color is a user tag on a and b but a machine tag on c, so a change that hits the
    // wrong section is noticed. Only b is promoted, which makes it the one item the vault lists
    // count.
    VembaRepo& seeded()
    {
        Vemba a = textVemba(QStringLiteral("a"), QStringLiteral("alpha"), {"code", "secret"});
        a.userTags = {QStringLiteral("color"), QStringLiteral("Foo")};
        Vemba b = textVemba(QStringLiteral("b"), QStringLiteral("bravo"), {"code", "url"});
        b.userTags = {QStringLiteral("color")};
        b.promoted = true;
        Vemba c = textVemba(QStringLiteral("c"), QStringLiteral("charlie"), {"color"});
        return make({a, b, c});
    }
    // Flattens each tag to its name and count, such as "code 2", so one comparison checks names,
    // counts and order together.
    static QStringList names(const QList<TagCount>& list)
    {
        QStringList out;
        for (const TagCount& t : list)
            out << QStringLiteral("%1 %2").arg(t.name).arg(t.count);
        return out;
    }
};

} // namespace

TEST_P(TagsSheetModelTest, FilterAndOrderBySectionMostUsedFirst)
{
    VembaRepo& r = seeded();
    TagsSheetModel m(r, false, {QStringLiteral("code")});
    EXPECT_EQ(m.headerTitle(), QStringLiteral("Tags"));
    // Higher counts come first and equal counts go by name: code is on a and b, the other three on
    // one item each.
    EXPECT_EQ(names(m.machineTags()), QStringList({"code 2", "color 1", "secret 1", "url 1"}));
    EXPECT_EQ(names(m.userTags()), QStringList({"color 2", "Foo 1"}));
    EXPECT_TRUE(m.isSelected(QStringLiteral("code")));
    // The filter ignores outer blanks and case, so this looks for "co" and finds code and color
    // but not Foo.
    m.filter = QStringLiteral(" CO ");
    EXPECT_EQ(names(m.machineTags()), QStringList({"code 2", "color 1"}));
    EXPECT_EQ(names(m.userTags()), QStringList({"color 2"}));
    m.filter = QStringLiteral("zzz");
    EXPECT_TRUE(m.machineTags().isEmpty());
    EXPECT_TRUE(m.userTags().isEmpty());

    r.addCustomTag(QStringLiteral("empty"));
    // The true flag limits the counts to promoted items: code drops from 2 to 1, and secret, which
    // only a carries, disappears.
    TagsSheetModel vault(r, true, {});
    EXPECT_EQ(vault.headerTitle(), QStringLiteral("Tags \u00b7 Vault"));
    EXPECT_EQ(names(vault.machineTags()), QStringList({"code 1", "url 1"}));
    EXPECT_EQ(names(vault.userTags()), QStringList({"color 1", "empty 0"})) << "a tag no item carries shows with 0";
}

TEST_P(TagsSheetModelTest, RenameSendsOnlyARealChangeAndDeleteRemoves)
{
    VembaRepo& r = seeded();
    TagsSheetModel m(r, false, {});
    // Blanks or the same name send nothing and close the edit.
    for (const char* text : {"   ", "color"}) {
        m.enterEdit(QStringLiteral("color"), true);
        m.renameText = QString::fromLatin1(text);
        m.commitRename();
        EXPECT_FALSE(m.editTarget());
        EXPECT_EQ(stored(QStringLiteral("a"))->userTags, QStringList({"color", "Foo"}));
    }
    m.enterEdit(QStringLiteral("Foo"), true);
    m.renameText = QStringLiteral("foo");
    m.commitRename();
    EXPECT_EQ(stored(QStringLiteral("a"))->userTags, QStringList({"color", "foo"})) << "case alone is a change";

    // The false flag picks the machine section. The new name is trimmed, put in lower case and its
    // inner blank becomes a hyphen, giving colour-swatch.
    m.enterEdit(QStringLiteral("color"), false);
    m.renameText = QStringLiteral("  Colour Swatch ");
    m.commitRename();
    EXPECT_EQ(stored(QStringLiteral("c"))->tags, QStringList({"colour-swatch"}));
    EXPECT_EQ(stored(QStringLiteral("b"))->userTags, QStringList({"color"})) << "only the pressed section changes";
    EXPECT_EQ(names(m.machineTags()).filter(QStringLiteral("colour")), QStringList({"colour-swatch 1"}));

    m.enterEdit(QStringLiteral("code"), false);
    // Acts on the tag being edited, so enterEdit() has to come first.
    m.commitDelete();
    EXPECT_FALSE(stored(QStringLiteral("b"))->tags.contains(QStringLiteral("code")));
    EXPECT_TRUE(names(m.machineTags()).filter(QStringLiteral("code")).isEmpty());
}

TEST_P(TagsSheetModelTest, TheSecretMachineTagIsNeverEditedHere)
{
    VembaRepo& r = seeded();
    TagsSheetModel m(r, false, {});
    // The lock depends on the section as well as the name: a user tag called secret may be edited.
    EXPECT_FALSE(TagsSheetModel::editable(QStringLiteral("secret"), false));
    EXPECT_TRUE(TagsSheetModel::editable(QStringLiteral("secret"), true));
    m.enterEdit(QStringLiteral("secret"), false);
    EXPECT_FALSE(m.editTarget());
    // Even asked directly, the repository keeps it.
    m.enterEdit(QStringLiteral("url"), false);
    m.renameText = QStringLiteral("secret");
    // The lock works in the other direction too: no other tag can be renamed into secret, so url
    // stays on b.
    m.commitRename();
    EXPECT_EQ(stored(QStringLiteral("b"))->tags, QStringList({"code", "url"}));
    // The result counts the items changed, and 0 shows that the request was turned down.
    EXPECT_EQ(r.deleteTag(QStringLiteral("secret"), false), 0);
    EXPECT_TRUE(stored(QStringLiteral("a"))->tags.contains(QStringLiteral("secret")));
}

TEST_P(TagsSheetModelTest, CreateNormalisesAndBlanksCloseTheRow)
{
    VembaRepo& r = seeded();
    TagsSheetModel m(r, false, {});
    m.startCreate();
    m.newTagText = QStringLiteral("   ");
    // This call does more than ask: with blank text it returns nothing and also closes the row,
    // which the next check relies on.
    EXPECT_FALSE(m.pendingCreate());
    EXPECT_FALSE(m.creating());
    m.startCreate();
    m.newTagText = QStringLiteral("  Work Items ");
    const std::optional<QString> tag = m.pendingCreate();
    ASSERT_EQ(tag, QStringLiteral("work-items"));
    // The model only supplies the cleaned name. The caller adds the tag to the repository and then
    // reports back with createFinished(), which closes the row.
    r.addCustomTag(*tag);
    m.createFinished();
    EXPECT_FALSE(m.creating());
    EXPECT_TRUE(names(m.userTags()).contains(QStringLiteral("work-items 0")));
}

// Runs each test above once per repository, with the kind in its name.
INSTANTIATE_TEST_SUITE_P(Repos, TagsSheetModelTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);
