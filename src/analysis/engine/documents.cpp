/*
 * Turns document files of many kinds into plain text of limited length. documentText picks a kind
 * from the suffix, or from the leading bytes when the suffix is not a known one, and hands the
 * path to a matching reader: pdftotext with page recognition as a fallback, a walk through zipped
 * XML, the HTML stripper, a plain read or a converter program. What the reader gives is folded and
 * then cut to the caller's limit. An empty optional means that the file could not be read, an
 * empty string that it was read but gave no text.
 */
#include "documents.h"

#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <zip.h>

#include <algorithm>

namespace mull {

namespace {

// Applies to one unpacked zip entry and, in plainText, to how much of a text or HTML file is read.
constexpr qint64 kMaxXmlBytes = 64 * 1024 * 1024;
// Every part may be under the cap while a document holds many of them (a workbook of
// eighty large sheets): the parts of one document are read up to this much in all.
constexpr qint64 kMaxDocumentXmlBytes = 256 * 1024 * 1024;
// Raw text kept per wanted character: room for the blanks that folding takes out.
constexpr qsizetype kRawPerKeptChar = 4;
// Last page handed to pdftoppm, so a long scan gives text from its first five pages only.
constexpr int kMaxScannedPages = 5;

QString folded(QString text)
{
    // Runs of blanks within lines become one blank; three or more line breaks two.
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\x{00A0}\\r\\f\\x{000B}]+"));
    // Carriage returns already count as blanks above, so an empty line in a file with CR LF
    // endings reaches this pattern as a blank between two line breaks and is matched too.
    static const QRegularExpression breaks(QStringLiteral(" ?\\n[ \\n]*\\n"));
    // Blanks go first, so at most one space can stand beside a line break when the second pattern
    // runs: "a \t\n \n\nb" becomes "a \n \n\nb" and then "a\n\nb". A lone line break does not
    // match and stays.
    text.replace(blanks, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

// Owns one libzip handle, opened for reading. The constructor cannot report a failure, so callers
// ask isOpen() before names() or read(), which pass the handle on unchecked. Copying is deleted
// because two owners would release the same handle twice.
class ZipArchive {
  public:
    explicit ZipArchive(const QString& path)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    ~ZipArchive()
    {
        // Discarding closes the archive without writing anything back.
        if (m_zip)
            zip_discard(m_zip);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    bool isOpen() const { return m_zip != nullptr; }

    QStringList names() const
    {
        QStringList out;
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        // Entries whose name libzip cannot give are skipped, so the list may be shorter than the
        // entry count.
        for (zip_int64_t i = 0; i < count; ++i)
            if (const char* name = zip_get_name(m_zip, zip_uint64_t(i), 0))
                out << QString::fromUtf8(name);
        return out;
    }

    // The entry's bytes; nothing when it is missing or larger than the cap (a zip bomb
    // must not fill the memory).
    std::optional<QByteArray> read(const QString& name) const
    {
        const QByteArray key = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip flags in st.valid which fields it filled. An entry without a stated size is
        // refused, since both the cap and the buffer below rest on that size.
        if (zip_stat(m_zip, key.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > zip_uint64_t(kMaxXmlBytes))
            return std::nullopt;
        zip_file_t* file = zip_fopen(m_zip, key.constData(), 0);
        if (!file)
            return std::nullopt;
        // The buffer starts unset because zip_fread fills it; the truncate below drops the tail
        // when fewer bytes came than were stated.
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(file, bytes.data(), st.size);
        zip_fclose(file);
        if (got < 0)
            return std::nullopt;
        bytes.truncate(qsizetype(got));
        return bytes;
    }

  private:
    zip_t* m_zip = nullptr;
};

// The text runs of an Office Open XML part: the elements named `textTag` hold text,
// `breakTags` end a line, `tabTag` is a tab. Reading stops once `budget` characters are
// there.
QString xmlRuns(const QByteArray& xml, const QString& textTag, const QStringList& breakTags, const QString& tabTag,
                qsizetype budget)
{
    QXmlStreamReader reader(xml);
    QString out;
    // Malformed XML ends the loop too, since atEnd() turns true after an error, and the text
    // gathered so far is kept. The budget is checked between tokens, so one long run may overshoot
    // it.
    while (!reader.atEnd() && out.size() < budget) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Names are compared with their prefix. readElementText also consumes the closing tag,
            // so the end of a text element does not reach the break test below. A w:p holding w:t
            // "a", w:tab and w:t "b" gives "a", a tab, "b" and a line break.
            if (reader.qualifiedName() == textTag)
                out += reader.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (reader.qualifiedName() == tabTag)
                out += QLatin1Char('\t');
        }
        else if (token == QXmlStreamReader::EndElement && breakTags.contains(reader.qualifiedName().toString())) {
            out += QLatin1Char('\n');
        }
    }
    return out;
}

// Parts named prefix + number + ".xml", in number order.
QStringList numberedParts(const ZipArchive& zip, const QString& prefix)
{
    static const QRegularExpression number(QStringLiteral("(\\d+)\\.xml$"));
    QList<std::pair<int, QString>> found;
    for (const QString& name : zip.names())
        if (name.startsWith(prefix)) {
            // The pattern is anchored only at its end; the start check ensures that nothing but
            // digits follows the prefix. After "ppt/slides/slide", the rest "12.xml" gives 12,
            // while "A1.xml" matches from its second character and is dropped.
            const auto m = number.match(name.mid(prefix.size()));
            if (m.hasMatch() && m.capturedStart() == 0)
                found.append({m.captured(1).toInt(), name});
        }
    // Pairs compare by number first, so slide2 comes before slide10, which sorting the names alone
    // would reverse.
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& [n, name] : found)
        out << name;
    return out;
}

// The text of a .docx, .xlsx or .pptx. Reading stops once `budget` characters are taken or
// the parts read come to kMaxDocumentXmlBytes, whichever is first: what a document holds
// beyond them is never kept anyway.
std::optional<QString> officeOpenXmlText(const QString& path, const QString& ext, qsizetype budget)
{
    ZipArchive zip(path);
    if (!zip.isOpen())
        return std::nullopt;
    QString text;
    qint64 xmlBytes = 0;
    // Adds each part's unpacked size to the document's total. The check precedes the read, so the
    // last part can carry the total past the cap, by no more than the limit for one entry.
    auto readPart = [&](const QString& name) -> std::optional<QByteArray> {
        if (text.size() >= budget || xmlBytes >= kMaxDocumentXmlBytes)
            return std::nullopt;
        std::optional<QByteArray> xml = zip.read(name);
        if (xml)
            xmlBytes += xml->size();
        return xml;
    };
    // readPart returns nothing both for an absent part and for a reached limit. The loops ask here
    // first, so that a limit ends them while an absent part is merely skipped.
    auto more = [&] { return text.size() < budget && xmlBytes < kMaxDocumentXmlBytes; };
    if (ext == QLatin1String("docx")) {
        const auto xml = readPart(QStringLiteral("word/document.xml"));
        // The body text is in this one part, so a document without it counts as unreadable. For
        // slides and sheets a part that cannot be read only leaves a gap.
        if (!xml)
            return std::nullopt;
        text = xmlRuns(*xml, QStringLiteral("w:t"), {QStringLiteral("w:p"), QStringLiteral("w:br")},
                       QStringLiteral("w:tab"), budget);
    }
    else if (ext == QLatin1String("pptx")) {
        for (const QString& part : numberedParts(zip, QStringLiteral("ppt/slides/slide"))) {
            if (!more())
                break;
            if (const auto xml = readPart(part))
                text += xmlRuns(*xml, QStringLiteral("a:t"), {QStringLiteral("a:p")}, {}, budget - text.size()) +
                        QLatin1Char('\n');
        }
    }
    else {
        // Spreadsheet cells: the shared strings hold the texts, the sheets the numbers.
        if (const auto xml = readPart(QStringLiteral("xl/sharedStrings.xml")))
            text += xmlRuns(*xml, QStringLiteral("t"), {QStringLiteral("si")}, {}, budget);
        // Sheets get the budget that the shared strings left over, so a workbook with very long
        // strings may give no numbers at all.
        for (const QString& part : numberedParts(zip, QStringLiteral("xl/worksheets/sheet"))) {
            if (!more())
                break;
            const auto xml = readPart(part);
            if (!xml)
                continue;
            QXmlStreamReader reader(*xml);
            bool shared = false;
            while (!reader.atEnd() && text.size() < budget) {
                if (reader.readNext() != QXmlStreamReader::StartElement)
                    continue;
                // The type is noted at the cell's start and holds for the elements inside it. In a
                // cell of type "s" the value is only an index into the shared strings, already
                // taken above: such a cell with value 7 adds nothing, while a plain one adds "7 ".
                if (reader.name() == QLatin1String("c"))
                    shared = reader.attributes().value(QLatin1String("t")) == QLatin1String("s");
                else if (reader.name() == QLatin1String("v") && !shared)
                    text += reader.readElementText() + QLatin1Char(' ');
                else if (reader.name() == QLatin1String("t") && !shared)
                    text += reader.readElementText() + QLatin1Char(' '); // inline strings
            }
            // One line break per sheet; rows are not told apart, their cells follow each other
            // with blanks between.
            text += QLatin1Char('\n');
        }
    }
    return text;
}

// Page images of an engine that was ended while it read them (the app stops a server that
// takes too long) are left behind by it: a later engine removes them.
void removeStalePageFolders()
{
    static const QRegularExpression name(QStringLiteral("^mull-pages-(\\d+)-"));
    const QDir temp(QDir::tempPath());
    for (const QString& entry : temp.entryList({QStringLiteral("mull-pages-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto m = name.match(entry);
        // The number is the process id that pdfText puts into the folder's name. A folder goes
        // only when /proc shows no such process, so those of engines still at work stay. If the id
        // has been taken by another process, the folder simply waits for a later call.
        if (m.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + m.captured(1)))
            QDir(temp.filePath(entry)).removeRecursively();
    }
}

std::optional<QString> pdfText(const QString& path, const PageOcr& ocr)
{
    // Reading ends at page 500. The "--" keeps a path that begins with a dash from being taken as
    // an option, and the last "-" sends the text to standard output.
    const auto out =
        runChild(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
                                               QStringLiteral("500"), QStringLiteral("--"), path, QStringLiteral("-")});
    if (!out)
        return std::nullopt;
    QString text = QString::fromUtf8(*out);
    // pdftotext ends pages with form feeds, so even a pure scan yields some characters. Folding
    // turns these into blanks and trims them away, which leaves an empty string only when there is
    // no real text. From here on a failure returns the blank text, not nothing: the PDF itself
    // could be read.
    if (!folded(text).isEmpty() || !ocr)
        return text;
    // No text layer: a scanned document. Render the first pages and read them.
    removeStalePageFolders();
    // removeStalePageFolders reads the process id back from this name, so the two patterns must
    // change together. QTemporaryDir fills in the X characters and deletes the folder with its
    // images when `dir` goes out of scope.
    QTemporaryDir dir(QDir::tempPath() +
                      QStringLiteral("/mull-pages-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
    if (!dir.isValid())
        return text;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    // The last argument is a ChildLimits: one minute to render, and only 1 KiB of standard output,
    // since the pictures go to files that start with `prefix`.
    if (!runChild(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"), QStringLiteral("-png"),
                   QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(kMaxScannedPages),
                   QStringLiteral("--"), path, prefix},
                  {60'000, 1024}))
        return text;
    // Page numbers have the same width within one run, so name order is page order.
    QStringList pages = QDir(dir.path()).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
    // A page that `ocr` cannot read is left out and the others still count.
    for (const QString& page : pages)
        if (const auto pageText = ocr(dir.filePath(page)))
            text += *pageText + QLatin1Char('\n');
    return text;
}

std::optional<QString> plainText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Bytes beyond the cap are ignored. Invalid UTF-8 becomes replacement characters and does not
    // make the read fail.
    return QString::fromUtf8(file.read(kMaxXmlBytes));
}

// Runs under the default limits of ChildLimits. A converter that is not installed looks the same
// as one that fails, and documentText uses that to move on to the next.
std::optional<QString> childText(const QString& program, const QStringList& args)
{
    const auto out = runChild(program, args);
    if (!out)
        return std::nullopt;
    return QString::fromUtf8(*out);
}

// The kind of a file whose name says nothing (the app keeps blobs under plain keys):
// read from its first bytes and, for a zip archive, from the parts it holds.
QString sniffKind(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(4096);
    file.close();
    if (head.startsWith("%PDF-"))
        return QStringLiteral("pdf");
    if (head.startsWith("PK\x03\x04")) {
        ZipArchive zip(path);
        if (!zip.isOpen())
            return {};
        const QStringList names = zip.names();
        if (names.contains(QStringLiteral("word/document.xml")))
            return QStringLiteral("docx");
        if (names.contains(QStringLiteral("xl/workbook.xml")))
            return QStringLiteral("xlsx");
        if (names.contains(QStringLiteral("ppt/presentation.xml")))
            return QStringLiteral("pptx");
        return {};
    }
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return QStringLiteral("doc"); // legacy Office; antiword tells Word from the others
    if (head.startsWith("{\\rtf"))
        return QStringLiteral("rtf");
    // HTML has to be tested before plain text, because a page is usually valid UTF-8 as well and
    // would pass as "txt" with its markup kept. Leading blanks and letter case do not matter.
    const QByteArray lower = head.trimmed().toLower();
    if (lower.startsWith("<!doctype html") || lower.startsWith("<html"))
        return QStringLiteral("html");
    // A zero byte or a decoding error rules out plain text. An empty file passes both tests and
    // counts as "txt".
    if (!head.contains('\0')) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)utf8.decode(head);
        if (!utf8.hasError())
            return QStringLiteral("txt");
    }
    return {};
}

} // namespace

QString htmlToText(const QString& html)
{
    static const QRegularExpression dropped(
        QStringLiteral("<!--.*?-->|<(script|style|head|template|noscript)\\b[^>]*>.*?</\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Opening and closing tags both match, with any attributes. The word boundary keeps "p" from
    // matching the start of a longer name such as "param".
    static const QRegularExpression block(
        QStringLiteral("<\\s*/?\\s*(p|div|br|li|ul|ol|tr|h[1-6]|table|section|article|header|footer|pre|"
                       "blockquote|dt|dd)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cell(QStringLiteral("<\\s*/?\\s*t[dh]\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // The digit counts keep each number within 32 bits: at most 9999999 in decimal and FFFFFF in
    // hexadecimal.
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});"));
    QString text = html;
    // The order matters. Scripts and styles go first, together with their content, then the
    // source's own line breaks become blanks, so that only block tags make new lines. Other tags
    // vanish without a blank, which keeps "b<b>ol</b>d" one word. Entities are decoded last;
    // otherwise "&lt;p&gt;" would turn into a tag and be removed.
    text.replace(dropped, QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(block, QStringLiteral("\n"));
    text.replace(cell, QStringLiteral(" "));
    text.replace(tag, QString());
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("mdash"), QStringLiteral("—")},  {QStringLiteral("ndash"), QStringLiteral("–")},
        {QStringLiteral("hellip"), QStringLiteral("…")}, {QStringLiteral("copy"), QStringLiteral("©")},
    };
    QString out;
    qsizetype at = 0;
    // One pass copies the stretches between entities and does not look at its own output again:
    // "&amp;lt;" becomes "&lt;" and stays so.
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        const QString name = m.captured(1);
        // An unknown name or an invalid number keeps the entity as it was written.
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // "#x41" loses two characters and is read as hexadecimal 41, "#65" loses one and is
            // read as decimal; both give 65, the letter A.
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                        : name.mid(1).toUInt(&ok);
            // Zero, surrogate halves and values beyond the last Unicode code point do not stand
            // for a character.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        }
        else if (named.contains(name)) {
            replacement = named.value(name);
        }
        out += replacement;
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return folded(out);
}

std::optional<QString> documentText(const QString& path, const PageOcr& ocr, int maxChars)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    static const QStringList known{"pdf",  "docx", "xlsx", "pptx", "htm",      "html", "doc", "xls",
                                   "ppt",  "rtf",  "txt",  "md",   "markdown", "csv",  "tsv", "log",
                                   "json", "xml",  "yaml", "yml",  "ini",      "toml"};
    QString ext = info.suffix().toLower();
    // A known suffix is taken at its word; the content is looked at only for other names.
    if (!known.contains(ext))
        ext = sniffKind(path);
    std::optional<QString> text;
    if (ext == QLatin1String("pdf"))
        text = pdfText(path, ocr);
    else if (ext == QLatin1String("docx") || ext == QLatin1String("xlsx") || ext == QLatin1String("pptx"))
        text = officeOpenXmlText(path, ext, qsizetype(maxChars) * kRawPerKeptChar);
    else if (ext == QLatin1String("htm") || ext == QLatin1String("html")) {
        if (const auto raw = plainText(path))
            text = htmlToText(*raw);
    }
    else if (ext == QLatin1String("doc")) {
        // A sniffed legacy Office file may as well be a workbook or a slide deck.
        text = childText(QStringLiteral("antiword"), {QStringLiteral("-w"), QStringLiteral("0"), path});
        // `ext` is "doc" for named and sniffed files alike, so the real suffix is asked again. A
        // file named .doc ends with antiword's answer, while a sniffed one goes on to the
        // spreadsheet and then the slide converter until one succeeds.
        if (!text && info.suffix().toLower() != QLatin1String("doc"))
            text = childText(QStringLiteral("xls2csv"), {QStringLiteral("-d"), QStringLiteral("utf-8"), path});
        if (!text && info.suffix().toLower() != QLatin1String("doc"))
            text = childText(QStringLiteral("catppt"), {QStringLiteral("-d"), QStringLiteral("utf-8"), path});
    }
    else if (ext == QLatin1String("xls"))
        text = childText(QStringLiteral("xls2csv"), {QStringLiteral("-d"), QStringLiteral("utf-8"), path});
    else if (ext == QLatin1String("ppt"))
        text = childText(QStringLiteral("catppt"), {QStringLiteral("-d"), QStringLiteral("utf-8"), path});
    else if (ext == QLatin1String("rtf"))
        text = childText(QStringLiteral("unrtf"), {QStringLiteral("--text"), QStringLiteral("--nopict"), path});
    else {
        // Kinds that are still unknown also land here; they match nothing and leave `text` unset.
        static const QStringList plain{"txt",  "md",  "markdown", "csv", "tsv", "log",
                                       "json", "xml", "yaml",     "yml", "ini", "toml"};
        if (plain.contains(ext))
            text = plainText(path);
    }
    if (!text)
        return std::nullopt;
    // Folding comes before the cut, so that runs of blanks do not use up the caller's limit.
    QString out = folded(*text);
    if (out.size() > maxChars)
        out.truncate(maxChars);
    return out;
}

} // namespace mull
