#pragma once

#include <QFont>
#include <QString>

namespace vemba {

// The font families the screens ask for by name. The files register under their own
// family names ("IBM Plex Sans", "lucide"); loadAppFonts maps these names onto them.
inline const QString kSansFamily = QStringLiteral("IBMPlexSans");
inline const QString kMonoFamily = QStringLiteral("IBMPlexMono");
inline const QString kIconFamily = QStringLiteral("Lucide");

// A folder of the fetched assets ("fonts", "licenses"): $VEMBA_ASSETS_DIR/<name> when set,
// else the first "assets/<name>" found next to the executable or up to four folders above
// it (the build tree keeps them in build/assets). Empty when there is none.
QString findAssetDir(const QString& name);
// The folder the fonts were unpacked into.
QString findFontDir();

struct LoadedFonts {
    int files = 0;
    bool sans = false;
    bool mono = false;
    bool icons = false;
    bool complete() const { return sans && mono && icons; }
};
// Registers every font file of the folder (findFontDir() when empty) once per process
// and maps the families above onto them. Without the files the system fonts stand in
// and the icons draw nothing.
LoadedFonts loadAppFonts(const QString& dir = {});

// Sizes are logical pixels, as everywhere in the layout.
QFont sansFont(qreal px, int weight = 400);
QFont monoFont(qreal px, int weight = 400, qreal letterSpacing = 0);
QFont iconFont(qreal px);

} // namespace vemba
