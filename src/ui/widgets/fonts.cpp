/*
 * Finds the asset folders, registers the font files and builds the fonts that widgets paint with.
 * loadAppFonts() ties the family names used in code to the registered ones through Qt's
 * substitution table, so it should run before text is drawn. The application object must exist by
 * then, since the font database depends on it.
 */
#include "ui/widgets/fonts.h"

#include "theme/vemba_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

namespace vemba {
namespace {

// The size is stored in points, so 16 px becomes 12 pt.
QFont fontOf(const QString& family, qreal px, int weight)
{
    QFont f(family);
    // A point is 4/3 of a logical pixel at the 96 dpi that Qt's logical coordinates assume.
    f.setPointSizeF(px * 0.75);
    f.setWeight(QFont::Weight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace

QString findAssetDir(const QString& name)
{
    // The variable wins outright: its path is returned without a look at the disk or the folders
    // below.
    const QString env = qEnvironmentVariable("VEMBA_ASSETS_DIR");
    if (!env.isEmpty())
        return QDir(env).filePath(name);
    QDir dir(QCoreApplication::applicationDirPath());
    // From /a/b/bin this tries assets in /a/b/bin, /a/b, /a and /, then stops early because cdUp()
    // fails at the root.
    for (int up = 0; up <= 4; ++up) {
        const QString candidate = dir.filePath(QStringLiteral("assets/") + name);
        if (QFileInfo(candidate).isDir())
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return QString();
}

QString findFontDir()
{
    return findAssetDir(QStringLiteral("fonts"));
}

LoadedFonts loadAppFonts(const QString& dirPath)
{
    static LoadedFonts loaded;
    static bool done = false;
    if (done)
        return loaded;
    // Set before the search, so a run that finds no folder is final too: later calls get the same
    // result whatever path they pass.
    done = true;
    const QString dirName = dirPath.isEmpty() ? findFontDir() : dirPath;
    if (dirName.isEmpty())
        return loaded;
    const QDir dir(dirName);
    const QStringList files = dir.entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.woff"), QStringLiteral("*.woff2")},
        QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        // Qt could not load this file; it is not counted and the others still get their turn.
        if (id < 0)
            continue;
        ++loaded.files;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (family == QLatin1String("IBM Plex Sans")) {
                loaded.sans = true;
                // Several files, one per weight, may report the same family; Qt keeps a substitute
                // once.
                QFont::insertSubstitution(kSansFamily, family);
            }
            else if (family == QLatin1String("IBM Plex Mono")) {
                loaded.mono = true;
                QFont::insertSubstitution(kMonoFamily, family);
            }
            else if (family.compare(QLatin1String("lucide"), Qt::CaseInsensitive) == 0) {
                loaded.icons = true;
                QFont::insertSubstitution(kIconFamily, family);
            }
        }
    }
    return loaded;
}

QFont sansFont(qreal px, int weight)
{
    // The colour is a blank, since just the font of the result is kept.
    QFont f = VembaTheme::sans(QColor(), px, weight).font();
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont monoFont(qreal px, int weight, qreal letterSpacing)
{
    // Zero is passed on as no spacing at all, not as a spacing of 0.
    std::optional<double> spacing;
    if (letterSpacing != 0)
        spacing = letterSpacing;
    QFont f = VembaTheme::mono(px, std::nullopt, weight, spacing).font();
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont iconFont(qreal px)
{
    QFont f = fontOf(kIconFamily, px, 400);
    // Hinting would shift the outlines towards the pixel grid and distort small icons.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

} // namespace vemba
