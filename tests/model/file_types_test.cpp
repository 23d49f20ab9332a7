/*
 * Checks the table that maps a file extension to a category, a label and search aliases, and the
 * lookups built on it. The lookups take a whole file name, reduce it to its lower-case extension
 * and find the row for that. The first test holds the table as a whole to fixed counts and shapes,
 * so adding or moving an extension means changing the expected numbers too; the others check
 * single rows and names.
 */
#include "model/file_types.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Returns an optional so that a name can be passed, compared or listed next to std::nullopt
// without a conversion at each place.
std::optional<QString> s(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(FileTypes, TableShape)
{
    const QStringList& exts = fileTypeExtensions();
    // The counts per category further down add up to this number, so both have to change together.
    EXPECT_EQ(exts.size(), 1364);
    // A set drops repeats, so it is smaller than the list as soon as one extension occurs twice.
    EXPECT_EQ(QSet<QString>(exts.begin(), exts.end()).size(), exts.size()) << "keys are unique";

    // Upper case or a dot in a key could never match, since the lookup uses the lower-cased part
    // after the last dot.
    const QRegularExpression keyShape(QStringLiteral("^[a-z0-9_+-]{1,15}$"));
    QHash<QString, int> perCategory;
    QStringList labelIsCategory;
    QStringList withoutAliases;
    for (const QString& ext : exts) {
        EXPECT_TRUE(keyShape.match(ext).hasMatch()) << ext.toStdString();
        // The lookup expects a file name, so each bare extension gets a stem in front.
        const std::optional<FileType> type = fileTypeFor(QStringLiteral("x.") + ext);
        // Stops the test here, because the lines below dereference the result.
        ASSERT_TRUE(type) << ext.toStdString();
        ++perCategory[type->category];
        if (type->label.toLower() == type->category.toLower())
            labelIsCategory << ext;
        if (type->aliases.isEmpty())
            withoutAliases << ext;
        EXPECT_LE(type->aliases.size(), 5) << ext.toStdString();
        for (const QString& alias : type->aliases)
            EXPECT_EQ(alias, alias.toLower()) << ext.toStdString();
    }

    const QHash<QString, int> expected = {
        {"Code", 148},      {"CAD", 111},          {"Image", 89},       {"Audio", 84},
        {"Video", 76},      {"Video Project", 62}, {"GIS", 53},         {"Audio Project", 52},
        {"Scientific", 50}, {"Web", 49},           {"3D", 48},          {"Archive", 45},
        {"Config", 45},     {"Database", 39},      {"Photo", 39},       {"Disk Image", 34},
        {"Font", 34},       {"AI Model", 33},      {"Data", 25},        {"Design", 25},
        {"Security", 25},   {"Document", 20},      {"Executable", 20},  {"Installer", 20},
        {"Vector", 19},     {"Ebook", 18},         {"Spreadsheet", 16}, {"Presentation", 13},
        {"Backup", 11},     {"Subtitle", 11},      {"Mobile App", 10},  {"Email", 8},
        {"Log", 8},         {"Calendar", 5},       {"Shortcut", 5},     {"Notebook", 3},
        {"PDF", 3},         {"Plugin", 3},         {"Contact", 2},      {"Torrent", 2},
        {"System", 1},
    };
    // Compares the whole map, so a misspelt category fails as an extra key even when the total is
    // right.
    EXPECT_EQ(perCategory, expected);
    // These lists are filled in the order of fileTypeExtensions(), so the comparison depends on
    // that order too. For these extensions the label adds nothing to the category.
    EXPECT_EQ(labelIsCategory, (QStringList{"cfg", "conf", "config", "dat", "db", "dbs", "dsk", "img", "pdf", "ydb"}));
    EXPECT_EQ(withoutAliases, (QStringList{"abw", "emf", "fb2", "lz", "mkv", "tex"}));
}

TEST(FileTypes, RowsOfTheTable)
{
    struct Row {
        const char* name;
        const char* category;
        const char* label;
        QStringList aliases;
    };
    // "jpg" and "jpeg" are separate keys that must carry the same type; a change to one has to be
    // made to the other.
    const Row rows[] = {
        {"script.py", "Code", "Python", {"py3", "script"}},
        {"plan.dwg", "CAD", "AutoCAD", {"drawing", "autodesk", "2d"}},
        {"song.mp3", "Audio", "MP3", {"mpeg audio", "music", "song"}},
        {"cut.prproj", "Video Project", "Premiere Pro", {"premiere", "adobe", "nle project"}},
        {"key.pem", "Security", "PEM Certificate", {"ssl", "tls", "privacy enhanced", "key"}},
        {"invite.ics", "Calendar", "iCalendar", {"ical", "event", "appointment", "invite"}},
        {"a.jpg", "Image", "JPEG", {"photo", "picture", "compressed image"}},
        {"a.jpeg", "Image", "JPEG", {"photo", "picture", "compressed image"}},
        {"old.doc", "Document", "Word", {"microsoft word", "word document"}},
        {"driver.sys", "System", "Windows Driver", {"device driver", "kernel"}},
    };
    for (const Row& r : rows) {
        const std::optional<FileType> type = fileTypeFor(s(r.name));
        ASSERT_TRUE(type) << r.name;
        // Compares the aliases in order as well, not just as a set.
        EXPECT_EQ(*type, (FileType{r.category, r.label, r.aliases})) << r.name;
    }
}

TEST(FileTypes, ExtensionAndLookups)
{
    // Only the part after the last dot counts, in lower case. A leading dot is treated like any
    // other, so ".bashrc" has the extension "bashrc".
    EXPECT_EQ(extOf(s("Report.Final.XLSX")), s("xlsx"));
    EXPECT_EQ(extOf(s(".bashrc")), s("bashrc"));
    EXPECT_EQ(extOf(s("archive.tar.gz")), s("gz"));
    EXPECT_EQ(extOf(std::nullopt), std::nullopt);

    // No dot, nothing after the dot, and no name at all: each has no extension, and the lookups
    // answer with empty results instead of failing.
    for (const auto& name : {s("README"), s("trailing."), std::optional<QString>()}) {
        EXPECT_EQ(fileTypeFor(name), std::nullopt);
        EXPECT_TRUE(fileTypeSearchTerms(name).isEmpty());
        EXPECT_TRUE(fileTypeChips(name).isEmpty());
    }
    EXPECT_EQ(fileTypeFor(s("x.unknownext")), std::nullopt);

    const std::optional<FileType> upper = fileTypeFor(s("PHOTO.PNG"));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->category, "Image");
    EXPECT_EQ(upper->label, "PNG");

    // Category and label are both "PDF", so one chip is shown; for xlsx they differ and both
    // appear.
    EXPECT_EQ(fileTypeChips(s("notes.pdf")), QStringList{"PDF"});
    EXPECT_EQ(fileTypeChips(s("budget.xlsx")), (QStringList{"Spreadsheet", "Excel"}));
    // Category, label and then the aliases, with the first two lower-cased to match the aliases.
    EXPECT_EQ(fileTypeSearchTerms(s("budget.xlsx")),
              (QStringList{"spreadsheet", "excel", "microsoft excel", "worksheet", "ooxml"}));
}

TEST(FileTypes, DisplayableImages)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> mime;
        bool displayable;
    };
    // Either the MIME type or the extension is enough, and case is ignored in both. The MIME type
    // is compared whole, so "image/png; q=1" does not match by itself: "noext" has nothing to fall
    // back on and fails, while "pic.png" passes by its extension. HEIC fails on both counts.
    const Case cases[] = {
        {s("scan.JFIF"), std::nullopt, true},
        {std::nullopt, s("IMAGE/PNG"), true},
        {s("noext"), s("image/webp"), true},
        {s("photo.heic"), s("image/heic"), false},
        {s("noext"), s("image/png; q=1"), false},
        {s("pic.png"), s("image/png; q=1"), true}, // parameters fall back to the extension
        {s("a.wbmp"), std::nullopt, true},
        {s("a.tiff"), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDisplayableImageFile(c.name, c.mime), c.displayable)
            << c.name.value_or("<none>").toStdString() << " " << c.mime.value_or("<none>").toStdString();
}
