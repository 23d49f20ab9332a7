/*
 * Checks which search words a text gains for the things it mentions, such as phone numbers, paths,
 * prices and web addresses. Detection in free text comes first, then the lookup from a host name
 * to the words of its site, and last the shape of the site table that this lookup reads. Results
 * are mostly compared as whole lists, so a changed order or one extra word fails as well as a
 * missing one.
 */
#include "search/prose_terms.h"

#include "qt_printers.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace vemba;

TEST(ProseTerms, WordsForWhatTheTextMentions)
{
    const QStringList web = {"url", "link", "website", "hyperlink", "web"};
    const QStringList path = {"path", "file", "directory", "folder", "filepath"};
    // Near misses stand beside the hits. 40.7128 counts as a coordinate but 40.712, with one
    // decimal less, does not. The card number ending in 1112 differs from the accepted one in its
    // last digit and so fails the Luhn checksum. The unpaired surrogate after the last phone
    // number must not stop the number from being found.
    const std::pair<QString, QStringList> cases[] = {
        {"", {}},
        {"no digits here", {}},
        {"call me at (555) 123-4567 today", {"phone", "telephone", "number", "contact"}},
        {"meet at 10:30 for 2 hours", {"time", "clock", "duration"}},
        {"costs $12.99 or 15%", {"currency", "money", "price", "amount", "cost", "percent", "percentage"}},
        {"see src/app/main.rs for details", path},
        {"open /usr/local/bin/tool now", path},
        {"copy C:\\Users\\me\\file.txt there", path},
        {"router 192.168.1.1 up", {"ip", "ipaddress", "network", "host"}},
        {"at 40.7128, -74.0060 we", {"geo", "coordinates", "location", "gps"}},
        {"at 40.712, -74.0060 we", {}},
        {"weighs 12kg and 5 lb", {"measurement"}},
        {"mail bob@example.org", {"url", "link", "website", "web", "email", "address", "contact", "mail"}},
        {"mail bob@mail.internal", {"email", "address", "contact", "mail"}},
        {"id 123e4567-e89b-12d3-a456-426614174000", {"uuid", "guid", "identifier"}},
        {"nic 00:1a:2b:3c:4d:5e", {"mac", "macaddress", "hardware"}},
        {"pay 4111 1111 1111 1111", {"card", "creditcard", "payment"}},
        {"pay 4111-1111-1111-1111", {"card", "creditcard", "payment"}},
        {"pay 4111111111111111", {"card", "creditcard", "payment"}},
        {"pay 4111 1111 1111 1112", {}},
        {"see https://unknown-site.example/x", web},
        {"call (555) 123-4567 " + QString(QChar(0xD800)), {"phone", "telephone", "number", "contact"}},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(inProseSearchTerms(text), words) << text.toStdString();
}

TEST(ProseTerms, SitesOfWebAddresses)
{
    // A subdomain of a listed site gets that site's words after the web-address group.
    const QStringList words = inProseSearchTerms("docs at https://foo.gitlab.com/group/project");
    // Taking the site's words from the table pins their place after the address group without
    // repeating them here.
    const QStringList expected =
        QStringList{"url", "link", "website", "hyperlink", "web"} + domainConceptsFor("gitlab.com");
    EXPECT_EQ(words, expected);
    EXPECT_TRUE(words.contains("repository"));

    // The bare-domain step meets the same host again; nothing repeats.
    const QStringList yt = inProseSearchTerms("watch https://www.youtube.com/watch?v=x");
    EXPECT_EQ(yt.count("video"), 1);
    EXPECT_TRUE(yt.contains("youtube"));

    EXPECT_EQ(domainConceptsFor("gist.github.com"), (QStringList{"gist", "snippet", "code", "github"}));
    // Unlisted leading labels are dropped until a listed name remains, so a.b.gist.github.com
    // answers like gist.github.com.
    EXPECT_EQ(domainConceptsFor("a.b.gist.github.com"), (QStringList{"gist", "snippet", "code", "github"}));
    EXPECT_EQ(domainConceptsFor("drive.google.com"), (QStringList{"file", "folder", "shared file", "google"}));
    EXPECT_TRUE(domainConceptsFor("example.org").isEmpty());
    EXPECT_TRUE(domainConceptsFor("localhost").isEmpty());
}

TEST(ProseTerms, SiteTableShape)
{
    const QHash<QString, QStringList>& table = domainConcepts();
    ASSERT_EQ(table.size(), 265);
    QHash<int, int> labels;
    QHash<int, int> lengths;
    QSet<QString> words;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // Labels are dots plus one: gitlab.com has one dot and counts under 2.
        ++labels[int(it.key().count(u'.')) + 1];
        ++lengths[int(it.value().size())];
        EXPECT_FALSE(it.key().startsWith("www.")) << it.key().toStdString();
        EXPECT_EQ(it.key(), it.key().toLower());
        for (const QString& w : it.value()) {
            EXPECT_EQ(w, w.toLower());
            words.insert(w);
        }
    }
    // Both tallies add up to the table size, 214 + 48 + 2 + 1 and 6 + 61 + 146 + 52 being 265, so
    // adding or removing a site means updating them together with the size above.
    EXPECT_EQ(labels, (QHash<int, int>{{2, 214}, {3, 48}, {4, 2}, {5, 1}}));
    EXPECT_EQ(lengths, (QHash<int, int>{{2, 6}, {3, 61}, {4, 146}, {5, 52}}));
    EXPECT_EQ(words.size(), 430);
}
