/*
 * Turns the application in front into a short key and the key into a source tag. appKey() looks
 * the identifier up in knownApps() and otherwise builds a key from the name;
 * foregroundAppTagFrom() then drops ignored keys, renames process names through processNames() and
 * checks characters and length. The key and the tag are separate steps, so a system component such
 * as "finder" has a key but gets no tag. The tables are built on first use and not changed
 * afterwards.
 */
#include "platform/foreground_app.h"

#include <QHash>
#include <QSet>

namespace vemba {

namespace {

// Identifier -> key. The first block holds macOS bundle identifiers; the second the
// WM_CLASS class names the same applications use on Linux; the third the Linux
// terminals, so that save-and-annotate never sends a copy chord into a terminal
// (where Ctrl+C interrupts the running program).
const QHash<QString, QString>& knownApps()
{
    // Built once, on the first call, and shared from then on. Identifiers must be written in lower
    // case here, because appKey() lower-cases before the lookup; an entry with a capital letter
    // would never match.
    static const QHash<QString, QString> table = [] {
        const QString terminal = QStringLiteral("terminal");
        QHash<QString, QString> t{
            {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("edge")},
            {QStringLiteral("com.microsoft.vscode"), QStringLiteral("vscode")},
            {QStringLiteral("com.google.chrome"), QStringLiteral("chrome")},
            {QStringLiteral("com.brave.browser"), QStringLiteral("brave")},
            {QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox")},
            {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("slack")},
            {QStringLiteral("com.hnc.discord"), QStringLiteral("discord")},
            {QStringLiteral("com.microsoft.word"), QStringLiteral("word")},
            {QStringLiteral("com.microsoft.powerpoint"), QStringLiteral("powerpoint")},
            {QStringLiteral("com.microsoft.outlook"), QStringLiteral("outlook")},
            {QStringLiteral("com.microsoft.teams2"), QStringLiteral("teams")},
            {QStringLiteral("com.adobe.reader"), QStringLiteral("acrobat")},
            {QStringLiteral("com.jetbrains.intellij"), QStringLiteral("intellij")},
            {QStringLiteral("com.jetbrains.pycharm"), QStringLiteral("pycharm")},
            {QStringLiteral("com.jetbrains.webstorm"), QStringLiteral("webstorm")},
            {QStringLiteral("com.jetbrains.rider"), QStringLiteral("rider")},
            {QStringLiteral("com.jetbrains.clion"), QStringLiteral("clion")},
            {QStringLiteral("com.jetbrains.goland"), QStringLiteral("goland")},
            {QStringLiteral("com.google.android.studio"), QStringLiteral("androidstudio")},
            {QStringLiteral("com.spotify.client"), QStringLiteral("spotify")},
            {QStringLiteral("notion.id"), QStringLiteral("notion")},
            {QStringLiteral("us.zoom.xos"), QStringLiteral("zoom")},
            {QStringLiteral("company.thebrowser.browser"), QStringLiteral("arc")},
            {QStringLiteral("com.apple.mobilesms"), QStringLiteral("messages")},
            {QStringLiteral("com.apple.terminal"), terminal},
            {QStringLiteral("com.googlecode.iterm2"), terminal},
            {QStringLiteral("dev.warp.warp-stable"), terminal},
            {QStringLiteral("com.mitchellh.ghostty"), terminal},
            {QStringLiteral("net.kovidgoyal.kitty"), terminal},
            {QStringLiteral("io.alacritty"), terminal},
            {QStringLiteral("com.apple.finder"), QStringLiteral("finder")},
            {QStringLiteral("com.apple.dock"), QStringLiteral("dock")},
            {QStringLiteral("com.apple.loginwindow"), QStringLiteral("loginwindow")},
            {QStringLiteral("com.apple.screencaptureui"), QStringLiteral("screencaptureui")},
            {QStringLiteral("com.apple.universalcontrol"), QStringLiteral("universalcontrol")},
            {QStringLiteral("com.apple.windowserver"), QStringLiteral("windowserver")},

            {QStringLiteral("microsoft-edge"), QStringLiteral("edge")},
            {QStringLiteral("code"), QStringLiteral("vscode")},
            {QStringLiteral("code - insiders"), QStringLiteral("vscode")},
            {QStringLiteral("google-chrome"), QStringLiteral("chrome")},
            {QStringLiteral("brave-browser"), QStringLiteral("brave")},
            {QStringLiteral("firefox"), QStringLiteral("firefox")},
            {QStringLiteral("firefox-esr"), QStringLiteral("firefox")},
            {QStringLiteral("slack"), QStringLiteral("slack")},
            {QStringLiteral("discord"), QStringLiteral("discord")},
            {QStringLiteral("jetbrains-idea"), QStringLiteral("intellij")},
            {QStringLiteral("jetbrains-idea-ce"), QStringLiteral("intellij")},
            {QStringLiteral("jetbrains-pycharm"), QStringLiteral("pycharm")},
            {QStringLiteral("jetbrains-pycharm-ce"), QStringLiteral("pycharm")},
            {QStringLiteral("jetbrains-webstorm"), QStringLiteral("webstorm")},
            {QStringLiteral("jetbrains-rider"), QStringLiteral("rider")},
            {QStringLiteral("jetbrains-clion"), QStringLiteral("clion")},
            {QStringLiteral("jetbrains-goland"), QStringLiteral("goland")},
            {QStringLiteral("jetbrains-studio"), QStringLiteral("androidstudio")},
            {QStringLiteral("spotify"), QStringLiteral("spotify")},
            {QStringLiteral("zoom"), QStringLiteral("zoom")},
        };
        // These identifiers share one value, so they are added in a loop. insert() replaces an
        // existing entry: an identifier that also stood in the list above would end up as
        // "terminal".
        for (const char* id : {"gnome-terminal",
                               "gnome-terminal-server",
                               "org.gnome.terminal",
                               "org.gnome.console",
                               "kgx",
                               "org.gnome.ptyxis",
                               "konsole",
                               "org.kde.konsole",
                               "yakuake",
                               "xterm",
                               "uxterm",
                               "urxvt",
                               "rxvt",
                               "xfce4-terminal",
                               "terminator",
                               "tilix",
                               "com.gexperts.tilix",
                               "alacritty",
                               "kitty",
                               "wezterm",
                               "org.wezfurlong.wezterm",
                               "foot",
                               "footclient",
                               "st",
                               "st-256color",
                               "lxterminal",
                               "mate-terminal",
                               "qterminal",
                               "sakura",
                               "terminology",
                               "guake",
                               "tilda",
                               "deepin-terminal",
                               "cool-retro-term",
                               "ghostty",
                               "dev.warp.warp",
                               "warp",
                               "hyper",
                               "x-terminal-emulator",
                               "com.raggesilver.blackbox",
                               "contour"})
            t.insert(QString::fromLatin1(id), terminal);
        return t;
    }();
    return table;
}

// Key -> tag name of applications known by their process name.
const QHash<QString, QString>& processNames()
{
    // Consulted with a finished key, after appKey(), so it renames keys that came from a program's
    // name: "winword" becomes "word". Keys built from a name hold only a-z and 0-9; an entry with
    // other characters, such as "ms-teams", matches a key taken from an identifier's last part or
    // passed in directly.
    static const QHash<QString, QString> table{
        {QStringLiteral("msedge"), QStringLiteral("edge")},
        {QStringLiteral("code"), QStringLiteral("vscode")},
        {QStringLiteral("code - insiders"), QStringLiteral("vscode")},
        {QStringLiteral("devenv"), QStringLiteral("visualstudio")},
        {QStringLiteral("idea64"), QStringLiteral("intellij")},
        {QStringLiteral("pycharm64"), QStringLiteral("pycharm")},
        {QStringLiteral("webstorm64"), QStringLiteral("webstorm")},
        {QStringLiteral("rider64"), QStringLiteral("rider")},
        {QStringLiteral("clion64"), QStringLiteral("clion")},
        {QStringLiteral("goland64"), QStringLiteral("goland")},
        {QStringLiteral("studio64"), QStringLiteral("androidstudio")},
        {QStringLiteral("notepad++"), QStringLiteral("notepad")},
        {QStringLiteral("winword"), QStringLiteral("word")},
        {QStringLiteral("powerpnt"), QStringLiteral("powerpoint")},
        {QStringLiteral("olk"), QStringLiteral("outlook")},
        {QStringLiteral("ms-teams"), QStringLiteral("teams")},
        {QStringLiteral("acrord32"), QStringLiteral("acrobat")},
        {QStringLiteral("windowsterminal"), QStringLiteral("terminal")},
        {QStringLiteral("wt"), QStringLiteral("terminal")},
        {QStringLiteral("openconsole"), QStringLiteral("terminal")},
        {QStringLiteral("powershell"), QStringLiteral("terminal")},
        {QStringLiteral("pwsh"), QStringLiteral("terminal")},
        {QStringLiteral("cmd"), QStringLiteral("terminal")},
    };
    return table;
}

// Characters that fail the test are removed, not replaced, so words run together: "gimp 2" becomes
// "gimp2".
QString keepOnly(const QString& text, bool (*allowed)(QChar))
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (allowed(c))
            out.append(c);
    return out;
}

// Capitals and letters outside ASCII fail, so text has to be lower-cased first: "Café" as it
// stands would keep just "af", in lower case "caf".
bool isKeyChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}
// Wider than the key alphabet, so a key built from a name passes through this filter unchanged.
bool isTagChar(QChar c)
{
    return isKeyChar(c) || c == u'+' || c == u'.' || c == u'-';
}

// Shared by two steps: appKey() cuts names to this length and foregroundAppTagFrom() refuses
// longer tags. With a smaller limit in the second step, long names that were cut to fit would lose
// their tag.
constexpr qsizetype kMaxKey = 24;

} // namespace

bool isIgnoredAppKey(const QString& key)
{
    // Compared exactly with finished keys, not identifiers. "finder" to "windowserver" are values
    // that knownApps() gives to macOS system components, so a key renamed there has to be renamed
    // here too. "vemba" still matters although appKey() drops the app's own identifier: another
    // identifier with the name "Vemba" produces this key.
    static const QSet<QString> ignored{
        QStringLiteral("vemba_app"),        QStringLiteral("vemba"),
        QStringLiteral("explorer"),         QStringLiteral("applicationframehost"),
        QStringLiteral("searchhost"),       QStringLiteral("shellexperiencehost"),
        QStringLiteral("dllhost"),          QStringLiteral("sihost"),
        QStringLiteral("lockapp"),          QStringLiteral("rundll32"),
        QStringLiteral("finder"),           QStringLiteral("dock"),
        QStringLiteral("loginwindow"),      QStringLiteral("screencaptureui"),
        QStringLiteral("universalcontrol"), QStringLiteral("windowserver"),
    };
    return ignored.contains(key);
}

std::optional<QString> appKey(const QString& appId, const QString& name)
{
    // Window classes often carry capitals, as in "Firefox", while the table and kOwnAppId are in
    // lower case.
    const QString id = appId.toLower();
    if (id == QLatin1String(kOwnAppId))
        return std::nullopt;
    // A known identifier wins over the name: "code" named "Visual Studio Code" gives "vscode",
    // where the name would give "visualstudiocode".
    const auto known = knownApps().constFind(id);
    if (known != knownApps().constEnd())
        return *known;
    // "GNU Image Manipulation Program" becomes "gnuimagemanipulationprogram", 27 characters, and
    // is cut below to "gnuimagemanipulationprog", 24.
    const QString cleaned = keepOnly(name.toLower(), isKeyChar);
    // A name in a non-Latin script can leave nothing, so the part after the last dot of the
    // identifier stands in: "org.example.player" gives "player", and an identifier without a dot
    // is used whole. This part is neither filtered nor cut, and it is empty when the identifier
    // ends in a dot; foregroundAppTagFrom() deals with such keys.
    if (cleaned.size() < 2)
        return id.section(u'.', -1);
    return cleaned.left(kMaxKey);
}

std::optional<QString> foregroundAppKey(PlatformBridge& platform)
{
    const auto app = platform.frontmostApp();
    // An application without an identifier gets no key, even when its name is known.
    if (!app || app->bundleId.isEmpty())
        return std::nullopt;
    return appKey(app->bundleId, app->name);
}

std::optional<QString> foregroundAppTagFrom(const std::optional<QString>& key)
{
    // Tested on the key as it came in, before the renaming below.
    if (!key || isIgnoredAppKey(*key))
        return std::nullopt;
    // The second argument is the fallback: a key without an entry keeps its own text.
    const QString named = processNames().value(*key, *key);
    const QString tag = keepOnly(named, isTagChar);
    // Length is judged after filtering, so "é1" shrinks to "1" and gives no tag. A tag over the
    // limit is refused, not shortened; this concerns keys taken from an identifier, since those
    // built from a name are cut already.
    if (tag.size() < 2 || tag.size() > kMaxKey)
        return std::nullopt;
    return tag;
}

std::optional<QString> foregroundAppTag(PlatformBridge& platform)
{
    // For example, the class "Code" gives the key "vscode", which has no entry in processNames()
    // and becomes the tag as it is.
    return foregroundAppTagFrom(foregroundAppKey(platform));
}

} // namespace vemba
