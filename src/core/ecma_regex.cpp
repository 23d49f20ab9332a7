/*
 * Runs ECMAScript regular expressions on Qt's PCRE2 engine. Construction rewrites the pattern into
 * PCRE2 syntax and compiles it; matching, replacing and splitting then work on that compiled form
 * with JavaScript's rules for empty matches and $ replacements. A scope object can also test many
 * patterns on one subject in parallel, and while it lives, tests made on its thread take their
 * answers from it. Such scopes nest through a per-thread pointer, so they must end in the reverse
 * order of their making.
 */
#include "core/ecma_regex.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace vemba {

namespace {

// ECMAScript white space and line terminators: PCRE2's Perl space plus U+FEFF.
const QString kSpaceInClass = QStringLiteral("\\p{Xsp}\\x{feff}");
// Without brackets of its own, so that it fits both the negated class of the dot and the plain
// class of the anchors.
const QString kLineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Letters whose escape means something in PCRE2 but is a plain identity escape in
// ECMAScript without the Unicode flag.
bool isPcreOnlyEscape(QChar c)
{
    static const QString letters = QStringLiteral("ACEGHKLNQRUXZaeghlopPzijmqy");
    return letters.contains(c);
}

} // namespace

// One pass from left to right, with inClass as its only state: inside a class the dot and the
// anchors are plain characters, so only escapes and brackets are treated there. An escape is
// consumed whole, so an escaped bracket neither opens nor closes a class.
QString EcmaRegex::translate(const QString& p, int flags)
{
    QString out;
    out.reserve(p.size() + 16);
    bool inClass = false;
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar e = p[++i];
            if (e == u's') {
                out += inClass ? kSpaceInClass : QStringLiteral("[") + kSpaceInClass + QStringLiteral("]");
            }
            else if (e == u'S') {
                out +=
                    inClass ? QStringLiteral("\\P{Xsp}") : QStringLiteral("[^") + kSpaceInClass + QStringLiteral("]");
            }
            else if (e == u'v') {
                // In PCRE2 \v is any vertical white space; in ECMAScript it is the vertical tab
                // alone.
                out += QStringLiteral("\\x0b");
            }
            else if (e == u'u' && i + 4 < n && isHex(p[i + 1]) && isHex(p[i + 2]) && isHex(p[i + 3]) &&
                     isHex(p[i + 4])) {
                out += QStringLiteral("\\x{") + p.mid(i + 1, 4) + QStringLiteral("}");
                i += 4;
            }
            else if (e == u'u' || isPcreOnlyEscape(e)) {
                out += e; // identity escape: the letter itself
            }
            else if (e == u'k' || e == u'd' || e == u'D' || e == u'w' || e == u'W' || e == u'b' || e == u'B') {
                if (inClass && (e == u'b'))
                    out += QStringLiteral("\\x08"); // [\b] is a backspace in both, keep it explicit
                else {
                    out += u'\\';
                    out += e;
                }
            }
            else {
                {
                    // The backslash stays: \. must not turn into a dot that matches nearly
                    // everything, and \1 must stay a back reference.
                    out += u'\\';
                    out += e;
                }
            }
            continue;
        }
        if (inClass) {
            if (c == u']') {
                inClass = false;
                out += c;
            }
            else if (c == u'[') {
                out += QStringLiteral("\\["); // PCRE2 would read "[:" as a POSIX class
            }
            else {
                out += c;
            }
            continue;
        }
        switch (c.unicode()) {
        case u'[':
            // PCRE2 takes a ] right after the opening as a literal and would read on to a later
            // one. In ECMAScript [^] is any character, line ends included, and [] can never match,
            // which an empty negative lookahead expresses.
            if (p.mid(i, 3) == QStringLiteral("[^]")) {
                out += QStringLiteral("[\\s\\S]");
                i += 2;
            }
            else if (p.mid(i, 2) == QStringLiteral("[]")) {
                out += QStringLiteral("(?!)");
                i += 1;
            }
            else {
                inClass = true;
                out += c;
                // A ']' right after '[' or '[^' closes the class in ECMAScript (empty
                // class); the two cases that matter are handled above.
                if (i + 1 < n && p[i + 1] == u'^') {
                    out += u'^';
                    ++i;
                }
            }
            break;
        case u'.':
            if (flags & DotAll)
                out += QStringLiteral("[\\s\\S]");
            else
                out += QStringLiteral("[^") + kLineTerminators + QStringLiteral("]");
            break;
        case u'$':
            // A plain $ in PCRE2 also matches before a final newline, so a$ would accept "a\n"; \z
            // holds at the very end only. The multiline form looks for any of the four line
            // terminators, not just the newline.
            if (flags & Multiline)
                out += QStringLiteral("(?=[") + kLineTerminators + QStringLiteral("]|\\z)");
            else
                out += QStringLiteral("\\z");
            break;
        case u'^':
            if (flags & Multiline)
                out += QStringLiteral("(?:\\A|(?<=[") + kLineTerminators + QStringLiteral("]))");
            else
                out += QStringLiteral("\\A");
            break;
        default:
            out += c;
        }
    }
    return out;
}

EcmaRegex::EcmaRegex(const QString& pattern, int flags) : EcmaRegex(pattern, flags, 0) {}

// Only the case flag becomes an engine option, as translate has already written the other two into
// the pattern. The limit must stand at the very start to be read as a setting. A search that
// exceeds it counts as no match; zero or less sets no limit.
EcmaRegex::EcmaRegex(const QString& pattern, int flags, int workLimit) : m_source(pattern), m_flags(flags)
{
    QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
    if (flags & IgnoreCase)
        opts |= QRegularExpression::CaseInsensitiveOption;
    const QString limit = workLimit > 0 ? QStringLiteral("(*LIMIT_MATCH=%1)").arg(workLimit) : QString();
    m_re = QRegularExpression(limit + translate(pattern, flags), opts);
    m_re.optimize();
}

// Letters other than i, m and s are passed over, so "gi" gives IgnoreCase alone; null gives no
// flags.
static int parseFlags(const char* flags)
{
    int f = EcmaRegex::NoFlags;
    for (const char* c = flags; c && *c; ++c) {
        if (*c == 'i')
            f |= EcmaRegex::IgnoreCase;
        else if (*c == 'm')
            f |= EcmaRegex::Multiline;
        else if (*c == 's')
            f |= EcmaRegex::DotAll;
    }
    return f;
}

EcmaRegex::EcmaRegex(const QString& pattern, const char* flags) : EcmaRegex(pattern, parseFlags(flags)) {}

EcmaRegex::EcmaRegex(const QString& pattern, const char* flags, int workLimit)
    : EcmaRegex(pattern, parseFlags(flags), workLimit)
{
}

EcmaRegex EcmaRegex::withWorkLimit(int workLimit) const
{
    // Built from the untranslated source, since the constructor translates again. The result is
    // another object, so answers worked out ahead for this one do not serve it.
    return EcmaRegex(m_source, m_flags, workLimit);
}

namespace {

// The innermost live scope of this thread; other threads do not see it.
thread_local const EcmaTestsAhead* t_ahead = nullptr;

} // namespace

bool EcmaRegex::test(const QString& subject, qsizetype from) const
{
    if (t_ahead) {
        if (const std::optional<bool> known = t_ahead->answer(*this, subject, from))
            return *known;
    }
    return match(subject, from).hasMatch();
}

// The subject is remembered by its buffer and length, not by its text, so it must stay alive and
// unchanged while the scope is in use, and so must the patterns.
EcmaTestsAhead::EcmaTestsAhead(const QString& subject, const std::vector<const EcmaRegex*>& patterns)
    : m_data(subject.constData()), m_size(subject.size()), m_patterns(patterns), m_answers(patterns.size(), 0),
      m_outer(t_ahead)
{
    std::atomic<size_t> nextPattern{0};
    auto work = [&] {
        // The shared counter hands out each index once, so no two threads write the same answer.
        // match is called here, not test, which would consult the outer scopes.
        for (size_t i = nextPattern++; i < m_patterns.size(); i = nextPattern++)
            m_answers[i] = m_patterns[i]->match(subject).hasMatch() ? 1 : 0;
    };
    // This thread takes its share; a helper that cannot be started leaves its share to
    // the others.
    const size_t helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1,
                                            m_patterns.empty() ? 0 : m_patterns.size() - 1);
    // With 8 hardware threads and 3 patterns, two helpers join this thread. The joins below must
    // come before the return, as the helpers use locals of this constructor.
    std::vector<std::thread> running;
    for (size_t i = 0; i < helpers; ++i) {
        try {
            running.emplace_back(work);
        }
        catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : running)
        t.join();
    // Set last, when every answer is in place.
    t_ahead = this;
}

EcmaTestsAhead::~EcmaTestsAhead()
{
    t_ahead = m_outer;
}

// Finds a pattern by its address. Another offset, another buffer (even with equal text) or an
// unlisted pattern is passed to the outer scope; when none knows, nothing is returned and test
// runs the search itself.
std::optional<bool> EcmaTestsAhead::answer(const EcmaRegex& re, const QString& subject, qsizetype from) const
{
    if (from != 0 || subject.constData() != m_data || subject.size() != m_size)
        return m_outer ? m_outer->answer(re, subject, from) : std::nullopt;
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        if (m_patterns[i] == &re)
            return m_answers[i] != 0;
    }
    return m_outer ? m_outer->answer(re, subject, from) : std::nullopt;
}

QRegularExpressionMatch EcmaRegex::match(const QString& subject, qsizetype from,
                                         QRegularExpression::MatchOptions options) const
{
    return m_re.match(subject, from, QRegularExpression::NormalMatch, options);
}

QList<QRegularExpressionMatch> EcmaRegex::matchAll(const QString& subject) const
{
    QList<QRegularExpressionMatch> out;
    qsizetype pos = 0;
    // The subject is validated once, by the first call; validating it again on every
    // call would make the walk quadratic in the number of matches.
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
    while (pos <= subject.size()) {
        QRegularExpressionMatch m = m_re.match(subject, pos, QRegularExpression::NormalMatch, options);
        if (!m.hasMatch())
            break;
        options = QRegularExpression::DontCheckSubjectStringMatchOption;
        out << m;
        // An empty match moves one further, or the same one would be found for ever: x* on "axb"
        // matches at 0, 1, 2 and 3, the last at the very end, which the loop's <= allows.
        pos = m.capturedEnd(0) == m.capturedStart(0) ? m.capturedEnd(0) + 1 : m.capturedEnd(0);
    }
    return out;
}

// Fills in one match's replacement text. A $ that starts no known form stays as a plain character.
QString EcmaRegex::expand(const QRegularExpressionMatch& m, const QString& subject, const QString& r) const
{
    QString out;
    const int groups = m_re.captureCount();
    for (qsizetype i = 0; i < r.size(); ++i) {
        const QChar c = r[i];
        if (c != u'$' || i + 1 >= r.size()) {
            out += c;
            continue;
        }
        const QChar d = r[i + 1];
        if (d == u'$') {
            out += u'$';
            ++i;
        }
        else if (d == u'&') {
            out += m.captured(0);
            ++i;
        }
        else if (d == u'`') {
            out += subject.left(m.capturedStart(0));
            ++i;
        }
        else if (d == u'\'') {
            out += subject.mid(m.capturedEnd(0));
            ++i;
        }
        else if (d.isDigit() && d.unicode() < 128) {
            int num = d.digitValue();
            qsizetype used = 1;
            if (i + 2 < r.size() && r[i + 2].isDigit() && r[i + 2].unicode() < 128) {
                // Two digits count only when that many groups exist: with one group, $12 is group
                // 1 followed by "2", and with twelve it is group 12. $01 is group 1, while $0
                // stays as written.
                const int two = num * 10 + r[i + 2].digitValue();
                if (two >= 1 && two <= groups) {
                    num = two;
                    used = 2;
                }
            }
            if (num >= 1 && num <= groups) {
                out += m.captured(num);
                i += used;
            }
            else {
                out += c;
            }
        }
        else if (d == u'<') {
            const qsizetype close = r.indexOf(u'>', i + 2);
            if (close < 0) {
                out += c;
            }
            else {
                out += m.captured(r.mid(i + 2, close - i - 2));
                i = close;
            }
        }
        else {
            out += c;
        }
    }
    return out;
}

// Copies the text between matches and puts in what fn returns as it stands; $ forms are expanded
// only by the overload that takes a string.
QString EcmaRegex::replaceAll(const QString& subject,
                              const std::function<QString(const QRegularExpressionMatch&)>& fn) const
{
    QString out;
    qsizetype last = 0;
    for (const auto& m : matchAll(subject)) {
        out += QStringView(subject).mid(last, m.capturedStart(0) - last);
        out += fn(m);
        last = m.capturedEnd(0);
    }
    out += QStringView(subject).mid(last);
    return out;
}

QString EcmaRegex::replaceAll(const QString& subject, const QString& replacement) const
{
    return replaceAll(subject, [&](const QRegularExpressionMatch& m) { return expand(m, subject, replacement); });
}

QString EcmaRegex::replaceFirst(const QString& subject, const QString& replacement) const
{
    const QRegularExpressionMatch m = match(subject);
    if (!m.hasMatch())
        return subject;
    return subject.left(m.capturedStart(0)) + expand(m, subject, replacement) + subject.mid(m.capturedEnd(0));
}

QStringList EcmaRegex::split(const QString& subject) const
{
    // The ECMAScript split algorithm: a sticky match at each position q; an empty
    // match where the last piece ended does not split.
    QStringList out;
    // The loop below never runs for an empty subject: a pattern that matches it gives no pieces,
    // any other gives one empty piece.
    if (subject.isEmpty()) {
        if (!match(subject).hasMatch())
            out << subject;
        return out;
    }
    // p is where the current piece starts, q the position being tried.
    qsizetype p = 0, q = 0;
    // One validation of the subject, then none per position (see matchAll).
    if (!m_re.match(subject).hasMatch())
        return {subject};
    while (q < subject.size()) {
        const QRegularExpressionMatch m = m_re.match(subject, q, QRegularExpression::NormalMatch,
                                                     QRegularExpression::AnchorAtOffsetMatchOption |
                                                         QRegularExpression::DontCheckSubjectStringMatchOption);
        // Comparing the match's end with p keeps an empty pattern from cutting empty pieces: "abc"
        // gives a, b, c. A separator at the end still leaves an empty last piece: "a," split at
        // the comma gives "a" and "".
        if (!m.hasMatch() || m.capturedEnd(0) == p) {
            ++q;
            continue;
        }
        out << subject.mid(p, q - p);
        p = m.capturedEnd(0);
        q = p;
    }
    out << subject.mid(p);
    return out;
}

} // namespace vemba
