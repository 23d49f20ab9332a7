/*
 * Checks how DesktopLinks holds a link until a handler is installed and then hands it over once.
 * Links come from a fake source, either as its initial link or through deliver, and the handler
 * writes them to a list that the tests compare.
 */
#include "shell/desktop_links.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

class Links : public ::testing::Test {
  protected:
    void install()
    {
        links.onLink([this](const QUrl& url) { delivered << url.toString(); });
    }
    FakeDeepLinkSource source;
    DesktopLinks links;
    QStringList delivered;
};

TEST_F(Links, TheLinkThatStartedTheAppReachesTheHandlerOnce)
{
    source.initial = QStringLiteral("vemba://open");
    links.init(source);
    links.init(source); // a second init subscribes nothing again
    EXPECT_TRUE(links.holding());
    install();
    // The first install emptied the held link, so a second handler gets nothing.
    install();
    EXPECT_EQ(delivered, QStringList({"vemba://open"}));
}

TEST_F(Links, OnlyTheLatestEarlyLinkSurvives)
{
    links.init(source);
    source.deliver(QStringLiteral("vemba://first"));
    source.deliver(QStringLiteral("VEMBA://second"));
    install();
    EXPECT_EQ(delivered, QStringList({"vemba://second"}));
}

TEST_F(Links, OtherSchemesAreDroppedForGood)
{
    links.init(source);
    source.deliver(QStringLiteral("https://example.com"));
    source.deliver(QStringLiteral("not a link at all"));
    install();
    // This one arrives with a handler in place, so the scheme is checked on both paths.
    source.deliver(QStringLiteral("file:///etc/passwd"));
    EXPECT_TRUE(delivered.isEmpty());
}

TEST_F(Links, WithoutAHandlerLinksAreHeldForTheNextOne)
{
    links.init(source);
    install();
    source.deliver(QStringLiteral("vemba://selfhost?url=https%3A%2F%2Fsync.example"));
    // An empty handler puts the object back to holding.
    links.onLink({});
    source.deliver(QStringLiteral("vemba://open"));
    EXPECT_EQ(delivered.size(), 1);
    install();
    EXPECT_EQ(delivered, QStringList({"vemba://selfhost?url=https%3A%2F%2Fsync.example", "vemba://open"}));
}

} // namespace
