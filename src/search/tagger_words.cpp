/*
 * Holds the fixed vocabularies of the tagger and hands each one out by const reference. Every
 * accessor keeps its list in a function-local static that is built on the first call and then
 * shared, so later calls cost no more than returning a reference. One list is ordered and can be
 * walked as an enumeration; the others are hash sets meant for membership tests. The sets compare
 * whole strings with case, so a word has to be brought to the stored case before it is looked up.
 */
#include "search/tagger_words.h"

// The tagger's constant word lists, as data.

namespace vemba::tagging {

namespace {

// Decodes each literal from UTF-8 once, while a set is being built, so later lookups compare
// QString with QString and convert nothing. A word listed twice collapses into one entry.
QSet<QString> setOf(std::initializer_list<const char*> words)
{
    QSet<QString> out;
    // Sizing the table up front avoids rehashing while the words go in.
    out.reserve(qsizetype(words.size()));
    for (const char* w : words)
        out.insert(QString::fromUtf8(w));
    return out;
}

} // namespace

const QStringList& heuristicTagList()
{
    // A list rather than a set because the position of a tag matters: QSet iterates in an
    // unspecified order and would lose it.
    static const QStringList tags = {
        "url",      "email",   "ip",       "color",   "uuid",        "date",     "version", "path",     "mac",
        "hash",     "geo",     "card",     "iban",    "bank",        "vin",      "vehicle", "postcode", "ssn",
        "secret",   "phone",   "base64",   "jwt",     "json",        "markdown", "code",    "todo",     "sql",
        "xml",      "html",    "error",    "command", "tracking",    "otp",      "receipt", "address",  "graph",
        "currency", "percent", "duration", "time",    "measurement", "handle",   "hashtag", "doi",      "arxiv",
        "paper",    "orcid",   "location", "table",   "csv",         "isbn",     "book",    "swift",    "commit",
        "port",     "hexdump", "env",      "math",    "ticket",      "routing",  "coupon",  "wallet",   "crypto",
        "diff",     "number",
    };
    return tags;
}

// Compound names are stored as one run of letters, and synonyms such as "aqua" and "cyan" are
// separate entries. A spelling with "grey" is not found.
const QSet<QString>& cssColourNames()
{
    // clang-format off
    static const QSet<QString> names = setOf({
        "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black",
        "blanchedalmond", "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse",
        "chocolate", "coral", "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan",
        "darkgoldenrod", "darkgray", "darkgreen", "darkkhaki", "darkmagenta", "darkolivegreen",
        "darkorange", "darkorchid", "darkred", "darksalmon", "darkseagreen", "darkslateblue",
        "darkslategray", "darkturquoise", "darkviolet", "deeppink", "deepskyblue", "dimgray",
        "dodgerblue", "firebrick", "floralwhite", "forestgreen", "fuchsia", "gainsboro", "ghostwhite",
        "gold", "goldenrod", "gray", "green", "greenyellow", "honeydew", "hotpink", "indianred",
        "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon",
        "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgreen",
        "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray", "lightsteelblue",
        "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon", "mediumaquamarine",
        "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
        "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream",
        "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange",
        "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise", "palevioletred",
        "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple", "rebeccapurple",
        "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen", "seashell",
        "sienna", "silver", "skyblue", "slateblue", "slategray", "snow", "springgreen", "steelblue",
        "tan", "teal", "thistle", "tomato", "turquoise", "violet", "wheat", "white", "whitesmoke",
        "yellow", "yellowgreen",
    });
    // clang-format on
    return names;
}

const QSet<QString>& ambiguousColourNames()
{
    // Each entry is also in cssColourNames, so this set works as an exception list to that one:
    // "navy" is in both, "teal" only in the larger set.
    static const QSet<QString> names = setOf({"gold", "orange", "tan", "navy", "plum", "olive", "peru", "lime", "snow",
                                              "coral", "salmon", "chocolate", "tomato", "wheat", "sienna"});
    return names;
}

const QSet<QString>& noteWords()
{
    static const QSet<QString> words = setOf({"IMPORTANT", "TODO", "NOTE", "NOTES", "WARNING", "FIXME", "HACK", "XXX",
                                              "TBD", "WIP", "FYI", "PS", "NB", "RE", "ASAP", "ERROR", "INFO", "DEBUG"});
    return words;
}

const QSet<QString>& standardPrefixes()
{
    // Entries are the letters alone, without hyphen or digits: for "UTF-8" the key is "UTF". The
    // version prefix of IP is stored as "IPV", with a capital V.
    static const QSet<QString> prefixes =
        setOf({"UTF", "ISO",  "RFC",  "COVID", "SARS", "IPV", "SHA",  "MD",   "WIN", "ES",  "ECMA", "ISBN", "EAN",
               "UPC", "USB",  "SATA", "PCI",   "DDR",  "CAT", "RJ",   "ISS",  "GMT", "UTC", "ID",   "PO",   "IMG",
               "MP",  "MPEG", "JPEG", "WWII",  "WWI",  "ITU", "ANSI", "IEC",  "DIN", "EN",  "US",   "WD",   "KC",
               "AS",  "MW",   "SR",   "MC",    "GPT",  "SOC", "DSS",  "WCAG", "CVE", "RTX", "GTX"});
    return prefixes;
}

const QSet<QString>& identifierTags()
{
    // Spelled exactly as in heuristicTagList; a tag renamed there but not here would silently stop
    // being found.
    static const QSet<QString> tags = setOf({"date", "version", "uuid", "mac", "hash", "ip", "url", "email", "path",
                                             "ssn", "iban", "vin", "routing", "wallet"});
    return tags;
}

} // namespace vemba::tagging
