/*
 * Checks how an application's identifier and name become a short key, and how that key becomes a
 * tag. The first two tests feed tables to the plain functions. The last two set the frontmost or
 * running applications on a fake host and follow the same path from there, including the entries
 * that must be left out.
 */
#include "platform/fake_platform_bridge.h"
#include "platform/foreground_app.h"
#include "platform/running_apps.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {
const std::optional<QString> none;
// Returns an optional so that expected values sit in the same tables as none and compare directly
// with the results.
std::optional<QString> s(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TEST(AppKey, KnownIdentifiersNamesAndFallbacks)
{
    struct Case {
        const char* id;
        const char* name;
        std::optional<QString> key;
    };
    // Known identifiers match in any case, and many terminals share one key. Otherwise the name is
    // lower-cased, stripped to letters and digits and cut to 24 characters, so the 30 letters and
    // digits of "Abcdefghij Klmnopqrst Uvwxyz1234" end at "x". If nothing is left of the name, as
    // with the Japanese one, the last dotted part of the identifier is used.
    const Case cases[] = {
        {"COM.Google.Chrome", "Google Chrome", s("chrome")},
        {"com.googlecode.iterm2", "iTerm", s("terminal")},
        {"net.kovidgoyal.kitty", "kitty", s("terminal")},
        {"com.apple.finder", "Finder", s("finder")},
        // Linux window classes of the same applications.
        {"Google-chrome", "chrome", s("chrome")},
        {"Code", "code", s("vscode")},
        {"firefox-esr", "firefox-esr", s("firefox")},
        {"Gnome-terminal", "gnome-terminal-server", s("terminal")},
        {"kitty", "kitty", s("terminal")},
        {"URxvt", "urxvt", s("terminal")},
        // Outside the table the name makes the key.
        {"com.microsoft.VSCodeInsiders2", "Visual Studio Code - Insiders", s("visualstudiocodeinsiders")},
        {"org.example.long", "Abcdefghij Klmnopqrst Uvwxyz1234", s("abcdefghijklmnopqrstuvwx")},
        {"jp.co.example.Kana", "かなエディタ", s("kana")},
        {"NoDots", "", s("nodots")},
        {"Gimp-2.10", "gimp-2.10", s("gimp210")},
        // This app itself.
        {"Vemba", "vemba", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(appKey(QString::fromUtf8(c.id), QString::fromUtf8(c.name)), c.key) << c.id;
}

TEST(AppKey, SourceTags)
{
    struct Case {
        std::optional<QString> key;
        std::optional<QString> tag;
    };
    // Some keys are aliases, such as "code" and "wt". The file manager and this app give no tag,
    // nor does a single character. An underscore is dropped while plus, dot and hyphen stay. A key
    // of 26 letters is refused, not shortened as appKey() does with long names.
    const Case cases[] = {
        {s("chrome"), s("chrome")},
        {s("code"), s("vscode")},
        {s("wt"), s("terminal")},
        {s("finder"), none},
        {s("vemba"), none},
        {s("x"), none},
        {s("my_app"), s("myapp")},
        {s("c++.ide-x"), s("c++.ide-x")},
        {none, none},
        {s("abcdefghijklmnopqrstuvwxyz"), none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foregroundAppTagFrom(c.key), c.tag) << c.key.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(AppKey, ForegroundAppFromTheHost)
{
    FakePlatformBridge host;
    // A fresh fake host reports no frontmost application.
    EXPECT_EQ(foregroundAppKey(host), none);
    EXPECT_EQ(foregroundAppTag(host), none);

    // A name without an identifier is not enough to make a key.
    host.frontmost = AppIdentity{QString(), QStringLiteral("Something")};
    EXPECT_EQ(foregroundAppKey(host), none);

    // The reverse works: a known identifier needs no name.
    host.frontmost = AppIdentity{QStringLiteral("com.google.Chrome"), QString()};
    EXPECT_EQ(foregroundAppKey(host), s("chrome"));
    EXPECT_EQ(foregroundAppTag(host), s("chrome"));

    host.frontmost = AppIdentity{QStringLiteral("Code"), QStringLiteral("code")};
    EXPECT_EQ(foregroundAppTag(host), s("vscode"));
}

TEST(RunningApps, OneEntryPerKeySortedWithoutSystemComponents)
{
    FakePlatformBridge host;
    // Two entries lead to the key "chrome", and the first one supplies the name. Finder, this app
    // and the entry without an identifier are left out.
    host.running = {
        {QStringLiteral("slack"), QStringLiteral("Slack")},
        {QStringLiteral("com.apple.finder"), QStringLiteral("Finder")},
        {QStringLiteral("Google-chrome"), QStringLiteral("chrome")},
        {QStringLiteral("com.google.chrome"), QStringLiteral("Chrome Two")},
        {QStringLiteral("Vemba"), QStringLiteral("vemba")},
        {QStringLiteral("org.example.tool"), QString()},
        {QString(), QStringLiteral("nameless")},
        {QStringLiteral("Alacritty"), QStringLiteral("alacritty")},
    };
    // Sorted by key, not by name: "alacritty" stands third because its key is "terminal". The tool
    // has no name of its own and shows "tool" instead.
    const QList<RunningApp> expected{
        {QStringLiteral("chrome"), QStringLiteral("chrome")},
        {QStringLiteral("slack"), QStringLiteral("Slack")},
        {QStringLiteral("terminal"), QStringLiteral("alacritty")},
        {QStringLiteral("tool"), QStringLiteral("tool")},
    };
    EXPECT_EQ(runningApps(host), expected);
}
