// mull: the local analysis engine. The app runs it as one-shot commands and as two
// long-running servers (classify and embed) speaking JSON lines on standard input and
// output. Standard output carries nothing but JSON lines; all logging goes to standard
// error.
#include "documents.h"
#include "models.h"
#include "ocr.h"
#include "tags.h"
#include "text_limits.h"
#include "word_vectors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace mull {
namespace {

constexpr int kPreviewChars = 240;
// The engine reads files from anywhere (copied documents, restored backups): whatever one
// of them holds, the engine and the tools it runs take no more address space than this.
// A request that meets the limit is answered with kMemoryLimitError.
constexpr rlim_t kAddressSpaceBytes = rlim_t(2) << 30;
constexpr const char* kMemoryLimitError = "memory limit";
constexpr int kCaptionChars = 80;

// Without indentation the dump holds no raw line break, so one value is exactly one line. Invalid
// UTF-8, which would otherwise make dump() throw, is replaced. The flush matters to a reader that
// waits on the pipe for each reply before it sends the next request.
void writeLine(const ojson& value)
{
    std::cout << value.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void emitError(const std::string& message)
{
    writeLine({{"error", message}});
}

// Shared by all commands; each reads the fields it needs and ignores the rest.
struct Flags {
    QString command;
    QStringList rest; // words after the command
    QString speed = QStringLiteral("balanced");
    bool serve = false, ml = true, vectors = false, ocr = true, imageTags = true, label = false, stdinText = false;
    bool reconcile = false, jsonOut = false;
    QString kind, path;
};

// Values after --speed and --kind are taken as they come, so a path may begin with a dash. A
// switch that lacks its values, or an unknown one, matches no branch and is dropped without a
// message. "classify --kind image a.png --no-ocr" gives command "classify", kind "image", path
// "a.png" and ocr false.
Flags parse(int argc, char** argv)
{
    Flags f;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--speed") && i + 1 < argc)
            f.speed = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--kind") && i + 2 < argc) {
            f.kind = QString::fromLocal8Bit(argv[++i]);
            f.path = QString::fromLocal8Bit(argv[++i]);
        }
        else if (a == QLatin1String("--serve"))
            f.serve = true;
        else if (a == QLatin1String("--no-ml"))
            f.ml = false;
        else if (a == QLatin1String("--vectors"))
            f.vectors = true;
        else if (a == QLatin1String("--no-ocr"))
            f.ocr = false;
        else if (a == QLatin1String("--no-image-tags"))
            f.imageTags = false;
        else if (a == QLatin1String("--label"))
            f.label = true;
        else if (a == QLatin1String("--stdin"))
            f.stdinText = true;
        else if (a == QLatin1String("--reconcile"))
            f.reconcile = true;
        else if (a == QLatin1String("--json"))
            f.jsonOut = true;
        else if (a == QLatin1String("--compact") || a == QLatin1String("--offline"))
            continue; // output is always one compact line; nothing here uses a network
        else if (f.command.isEmpty() && !a.startsWith(QLatin1Char('-')))
            f.command = a;
        else if (!a.startsWith(QLatin1Char('-')))
            f.rest << a;
    }
    return f;
}

// Gentle and balanced analysis leave the machine to the user first.
void limitAddressSpace()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    // The limit is only ever lowered: a soft limit already below 2 GiB stays as it is.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kAddressSpaceBytes) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? kAddressSpaceBytes : std::min(limit.rlim_max, kAddressSpaceBytes);
        // Child processes inherit the limit, which is how it reaches the converters too. In this
        // process an allocation beyond it surfaces as std::bad_alloc, caught in classifyCommand.
        setrlimit(RLIMIT_AS, &limit);
    }
}

void applySpeed(const QString& speed)
{
    // Any word other than "gentle" and "fast", so a mistyped one too, counts as balanced. Child
    // processes inherit the value.
    const int niceness = speed == QLatin1String("gentle") ? 15 : speed == QLatin1String("fast") ? 0 : 5;
    if (niceness > 0)
        setpriority(PRIO_PROCESS, 0, niceness);
}

// What one process keeps between requests: the word vectors and Tesseract, each
// loaded on first use.
class Engine {
  public:
    // Null while no model can be loaded. Once loaded, the vectors are not replaced, so the pointer
    // holds for the engine's lifetime.
    const WordVectors* words()
    {
        // A server started while the app was still installing the model file would
        // otherwise answer "no model" for as long as it runs: a file that appeared or
        // changed since the last failed try is tried again.
        if (!m_words) {
            const QFileInfo file(wordsModelPath());
            const auto seen = std::make_pair(file.exists() ? file.size() : -1, file.lastModified());
            // Size and modification time stand for the file's state. While they stay the same, a
            // failed load is neither repeated nor logged again, so a server without a model does
            // not reread the file for each request.
            if (!m_wordsTried || seen != m_wordsSeen) {
                m_wordsTried = true;
                m_wordsSeen = seen;
                m_words = WordVectors::load(wordsModelPath());
                if (m_words)
                    m_tags.emplace(*m_words);
                else
                    std::cerr << "mull: no word vectors at " << wordsModelPath().toStdString() << '\n';
            }
        }
        return m_words ? &*m_words : nullptr;
    }
    // Looks only at words() before it dereferences m_tags, so the table has to be built in the
    // same step that loads the vectors.
    const TagTable* tags() { return words() ? &*m_tags : nullptr; }
    Ocr& ocr() { return m_ocr; }

    ojson classify(const json& request, const Flags& flags);

  private:
    bool m_wordsTried = false;
    // Size (-1 for a missing file) and modification time at the last try; it means something only
    // once m_wordsTried is set.
    std::pair<qint64, QDateTime> m_wordsSeen;
    std::optional<WordVectors> m_words;
    std::optional<TagTable> m_tags;
    Ocr m_ocr;
};

QString firstLine(const QString& text, int maxChars)
{
    // Asks for two Latin letters somewhere in the line, which passes over page numbers and rules:
    // "- 12 -" is skipped, "12 May" is taken.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z].*[A-Za-z]"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.simplified();
        // The ellipsis counts towards the limit: with 80, a longer line keeps 79 characters.
        // Trimming after the cut avoids a blank before the ellipsis.
        if (t.size() >= 3 && letters.match(t).hasMatch())
            return t.size() > maxChars ? t.left(maxChars - 1).trimmed() + QStringLiteral("…") : t;
    }
    return {};
}

// Line breaks become blanks; a longer text keeps 239 characters and the ellipsis, 240 in all.
QString preview(const QString& text)
{
    const QString flat = text.simplified();
    return flat.size() > kPreviewChars ? flat.left(kPreviewChars - 1) + QStringLiteral("…") : flat;
}

// Gets the text of a string, picture or document, then ranks and tags it through the word vectors.
// Failures come back as an object with an "error" field and nothing is written here, so both modes
// of classifyCommand can treat each result alike.
ojson Engine::classify(const json& request, const Flags& flags)
{
    // `contains` must precede each [] because reading a missing key of a const json is undefined.
    // The type tests matter as well: get<std::string>() throws on another type, and the serve loop
    // catches only std::bad_alloc, so one odd request would end the server.
    if (!request.is_object() || !request.contains("kind") || !request["kind"].is_string())
        return {{"error", "bad request"}};
    const std::string kind = request["kind"].get<std::string>();
    // The switch asks for labels in the whole run, the field for this request alone. A field that
    // is not a boolean compares unequal and counts as false.
    const bool label = flags.label || (request.contains("label") && request["label"] == true);
    QString text;
    bool extracted = false;
    if (kind == "string") {
        if (!request.contains("text") || !request["text"].is_string())
            return {{"error", "no text"}};
        text = QString::fromStdString(request["text"].get<std::string>()).left(kMaxTextChars);
    }
    else if (kind == "image" || kind == "file") {
        if (!request.contains("path") || !request["path"].is_string())
            return {{"error", "no path"}};
        const QString path = QString::fromStdString(request["path"].get<std::string>());
        if (!QFileInfo(path).isFile())
            return {{"error", "no such file"}};
        if (kind == "image") {
            if (flags.ocr) {
                // Suffixes that begin with "jp", such as jpg and jpeg, mark a photo.
                const bool photo = QFileInfo(path).suffix().toLower().startsWith(QLatin1String("jp"));
                // A picture that cannot be read is no error: the text stays empty and the reply
                // goes out without "extracted_text".
                if (auto read = m_ocr.read(path, photo)) {
                    text = read->text.trimmed();
                    extracted = true;
                }
            }
        }
        else {
            // Fits the recogniser to the shape documentText expects. With --no-ocr it declines
            // each page, so a scanned PDF still gets a reply, only without text.
            auto pageOcr = [this, &flags](const QString& page) -> std::optional<QString> {
                if (!flags.ocr)
                    return std::nullopt;
                auto read = m_ocr.read(page, false);
                return read ? std::optional<QString>(read->text) : std::nullopt;
            };
            const auto doc = documentText(path, pageOcr, kMaxTextChars);
            // Only a missing result is an error; a document with empty text goes on.
            if (!doc)
                return {{"error", "unreadable document"}};
            text = *doc;
            extracted = true;
        }
    }
    else {
        return {{"error", "unknown kind"}};
    }

    ojson reply = ojson::object();
    QStringList emitted;
    QStringList labelTags;
    std::optional<Vector> vector;
    std::vector<Vector> chunks;
    // With --no-ml words() is not called at all, so the model is not loaded. Without vectors the
    // reply has no category, and its only possible tag is the screenshot one.
    const WordVectors* wv = flags.ml ? words() : nullptr;
    if (wv && !text.trimmed().isEmpty()) {
        vector = wv->embed(text);
        if (vector) {
            // tags() cannot be null here, since words() has just succeeded.
            const auto ranked = tags()->ranked(*vector);
            // The describe pass labels with the same category: a looser list there would
            // bring back the tags that the plain pass leaves out as doubtful.
            const QStringList category = tags()->tagsFor(*wv, text, *vector);
            // --no-image-tags empties a picture's "vemba_tags" only; its category and label tags
            // are still worked out.
            if (kind != "image" || flags.imageTags)
                emitted = category;
            if (label)
                labelTags = category;
            // The score is rounded to three decimals: 0.81274 becomes 812.74, then 813, then
            // 0.813. "needs_review" is set when there is a best-ranked tag but tagsFor accepted
            // none.
            if (!ranked.isEmpty())
                reply["category"] = {{"primary", ranked.first().tag.toStdString()},
                                     {"confidence", std::round(double(ranked.first().score) * 1000) / 1000},
                                     {"needs_review", category.isEmpty()}};
            if (flags.vectors)
                chunks = wv->chunks(text);
        }
    }
    // A PNG picture that holds words is most likely a screenshot.
    if (kind == "image" && flags.imageTags && WordVectors::tokens(text).size() >= 3 &&
        QFileInfo(QString::fromStdString(request["path"].get<std::string>())).suffix().toLower() ==
            QLatin1String("png"))
        emitted.prepend(QStringLiteral("screenshot"));

    // This list is sent even when it is empty, whereas caption and extracted text are left out
    // when there is nothing to put in them.
    ojson tagList = ojson::array();
    for (const QString& t : emitted)
        tagList.push_back(t.toStdString());
    reply["vemba_tags"] = tagList;
    if (label) {
        ojson list = ojson::array();
        for (const QString& t : labelTags)
            list.push_back(t.toStdString());
        reply["label_tags"] = list;
        const QString caption = firstLine(text, kCaptionChars);
        if (!caption.isEmpty())
            reply["caption"] = caption.toStdString();
    }
    // `extracted` stays false for string requests, so the app does not get its own text sent back.
    if (extracted && !text.trimmed().isEmpty())
        reply["extracted_text"] = text.toStdString();
    if (kind != "string")
        reply["preview"] = preview(text).toStdString();
    // `vector` is set only if the model was loaded and embedding the text succeeded, so a reply to
    // a request for vectors may still lack this field.
    if (flags.ml && flags.vectors && vector) {
        ojson embedded{{"vector", vectorJson(*vector)}};
        if (!chunks.empty()) {
            ojson list = ojson::array();
            for (const Vector& c : chunks)
                list.push_back(vectorJson(c));
            embedded["chunks"] = list;
        }
        reply["embeddings"] = {{"text", embedded}};
    }
    return reply;
}

int classifyCommand(const Flags& flags)
{
    // One engine serves the whole loop, so the word vectors and Tesseract are loaded at most once
    // per process.
    Engine engine;
    if (flags.serve) {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Blank lines get no reply at all, unlike in embedCommand.
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            // With exceptions switched off a broken line yields a discarded value, which costs one
            // error reply and leaves the server running.
            const json request = json::parse(line, nullptr, false);
            if (request.is_discarded()) {
                emitError("bad request");
                continue;
            }
            // Running out of memory fails this request only: unwinding frees what it held, and the
            // loop goes on with the next line. Writing the reply is inside the block because
            // building the output line allocates too.
            try {
                writeLine(engine.classify(request, flags));
            }
            catch (const std::bad_alloc&) {
                emitError(kMemoryLimitError);
            }
        }
        return 0;
    }
    json request;
    if (flags.stdinText) {
        // Standard input is read to its end as one text, line breaks included.
        const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        request = {{"kind", "string"}, {"text", text}};
    }
    else if (!flags.kind.isEmpty()) {
        request = {{"kind", flags.kind.toStdString()}, {"path", flags.path.toStdString()}};
    }
    else {
        std::cerr << "mull classify: give --stdin or --kind KIND PATH\n";
        return 2;
    }
    ojson reply;
    try {
        reply = engine.classify(request, flags);
    }
    catch (const std::bad_alloc&) {
        reply = {{"error", kMemoryLimitError}};
    }
    writeLine(reply);
    // The error is printed as JSON like any reply; the exit code repeats it for callers that look
    // only there.
    return reply.contains("error") ? 1 : 0;
}

// One text per line in, exactly one JSON line out per line, in order: the replies
// carry no request id, so the app pairs them by position.
int embedCommand(const Flags& flags)
{
    Engine engine;
    std::string line;
    // Each way through writes exactly one line. Blank input is answered too: skipping it would
    // shift all later replies against their texts.
    auto answer = [&](const QString& text) {
        // Asked for each text, so a server started without a model begins to answer properly once
        // the file has arrived.
        const WordVectors* wv = engine.words();
        if (!wv)
            return emitError("no model");
        const auto v = wv->embed(text);
        if (!v)
            return emitError("no known word");
        writeLine({{"vector", vectorJson(*v)}});
    };
    if (!flags.serve) {
        answer(flags.rest.join(QLatin1Char(' ')));
        // The exit code tells whether there is a model, not whether the text held a known word.
        return engine.words() ? 0 : 1;
    }
    while (std::getline(std::cin, line))
        answer(QString::fromStdString(line));
    return 0;
}

int modelsCommand(const Flags& flags)
{
    // Gives an empty string when no word follows the command, which then ends at the usage line
    // and exit code 2.
    const QString sub = flags.rest.value(0);
    if (sub == QLatin1String("path")) {
        std::cout << modelsDir().toStdString() << '\n';
        return 0;
    }
    // The exit code is 0 whatever the state; callers have to read the printed words.
    if (sub == QLatin1String("status")) {
        // OCR is a system package the app cannot download, so it is reported as
        // unavailable, never as missing.
        std::cout << "words " << (WordVectors::looksValid(wordsModelPath()) ? "ready" : "MISSING") << '\n';
        Ocr ocr;
        std::cout << "ocr " << (ocr.available() ? "ready" : "unavailable") << '\n';
        return 0;
    }
    if (sub == QLatin1String("download"))
        return installModels() ? 0 : 1;
    if (sub == QLatin1String("prune")) {
        const qint64 freed = pruneModels();
        if (flags.jsonOut)
            writeLine({{"freed_bytes", freed}});
        else
            std::cout << "freed " << freed << " bytes\n";
        return 0;
    }
    std::cerr << "mull models: path | status | download | prune [--json]\n";
    return 2;
}

int tagsCommand(const Flags& flags)
{
    Engine engine;
    const QString sub = flags.rest.value(0);
    if (sub == QLatin1String("vectors")) {
        // words() has already written the reason to standard error, so the exit code alone is
        // enough.
        if (!engine.tags())
            return 1;
        writeLine(engine.tags()->vectorsJson());
        return 0;
    }
    if (sub == QLatin1String("bound")) {
        if (!engine.words())
            return 1;
        const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        const json request = json::parse(input, nullptr, false);
        // Input that does not parse gives a discarded value, which is not an object either, so
        // this one test covers both cases.
        if (!request.is_object())
            return 1;
        writeLine(bindTags(*engine.words(), request, flags.reconcile));
        return 0;
    }
    std::cerr << "mull tags: vectors | bound [--reconcile]\n";
    return 2;
}

} // namespace
} // namespace mull

int main(int argc, char** argv)
{
    // Debian's Tesseract uses OpenMP, which is several times slower with many threads
    // and reads its limit only while the library loads: run again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        // Set before the restart, so the new process finds the variable and does not restart
        // again. execv returns only if it fails; the run then simply goes on in this process.
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    // Writing to a pipe whose reader has gone then fails with an error and does not kill the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Has to come before any stream is used. Afterwards std::cout has its own buffer, so printing
    // through C stdio as well could mix up the order of lines.
    std::ios::sync_with_stdio(false);
    const mull::Flags flags = mull::parse(argc, argv);
    // Priority and memory limit are set before any command runs, so that the helper programs a
    // command starts inherit both.
    mull::applySpeed(flags.speed);
    mull::limitAddressSpace();
    if (flags.command == QLatin1String("classify"))
        return mull::classifyCommand(flags);
    if (flags.command == QLatin1String("embed"))
        return mull::embedCommand(flags);
    if (flags.command == QLatin1String("models"))
        return mull::modelsCommand(flags);
    if (flags.command == QLatin1String("tags"))
        return mull::tagsCommand(flags);
    // Exit code 2 stands for wrong usage here and in the commands, 1 for a command that failed.
    std::cerr << "usage: mull [--speed gentle|balanced|fast] classify|embed|models|tags ...\n";
    return 2;
}
