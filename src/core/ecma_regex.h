#pragma once

#include <QList>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vemba {

// Regular expressions with ECMAScript semantics (no Unicode flag) on top of PCRE2.
// The tagger's and parsers' patterns are written in that dialect; PCRE2 differs in
// \s (Unicode white space in ECMAScript), `.` (excludes \r, U+2028 and U+2029 too),
// a non-multiline `$` (only at the very end, never before a final newline), multiline
// `^`/`$` (any line terminator), \v, \uXXXX, `[^]`, `[]` and identity escapes.
// \d, \w and \b stay ASCII, as in ECMAScript.
// Compile once (a static instance per pattern) and share read-only.
class EcmaRegex {
  public:
    enum Flag { NoFlags = 0, IgnoreCase = 1, Multiline = 2, DotAll = 4 };

    EcmaRegex() = default;
    explicit EcmaRegex(const QString& pattern, int flags = NoFlags);
    // Flags as in a literal: any of "i", "m", "s"; "g" and "y" are ignored here
    // (use matchAll / replaceAll for global behaviour).
    EcmaRegex(const QString& pattern, const char* flags);
    // With a cap on the backtracking one attempt at one position may do (PCRE2's match
    // limit): an attempt past it ends the whole search with no match, and the match it
    // answers is not valid. The cap counts again at each position, so it bounds a
    // pattern that runs away at one place, not one that does a little too much at each.
    EcmaRegex(const QString& pattern, const char* flags, int workLimit);
    // The same pattern under another cap (0: none).
    EcmaRegex withWorkLimit(int workLimit) const;

    bool isValid() const { return m_re.isValid(); }
    QString errorString() const { return m_re.errorString(); }
    const QString& pattern() const { return m_source; }
    // The PCRE2 pattern the ECMAScript one was translated to.
    QString translated() const { return m_re.pattern(); }

    bool test(const QString& subject, qsizetype from = 0) const;
    // Each call validates the subject as UTF-16 from `from` to its end unless told it
    // was already checked (QRegularExpression::DontCheckSubjectStringMatchOption):
    // a walk over many matches passes that option after its first call.
    QRegularExpressionMatch match(const QString& subject, qsizetype from = 0,
                                  QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption) const;
    // Every match left to right; an empty match moves on by one code unit, like
    // ECMAScript's global matching.
    QList<QRegularExpressionMatch> matchAll(const QString& subject) const;
    // `$1`..`$99`, `$<name>`, `$&`, `` $` ``, `$'` and `$$` in the replacement, as in ECMAScript.
    QString replaceAll(const QString& subject, const QString& replacement) const;
    QString replaceFirst(const QString& subject, const QString& replacement) const;
    QString replaceAll(const QString& subject, const std::function<QString(const QRegularExpressionMatch&)>& fn) const;
    // String.prototype.split with this pattern (captures are not spliced in).
    QStringList split(const QString& subject) const;

    static QString translate(const QString& ecmaPattern, int flags);

  private:
    QString expand(const QRegularExpressionMatch& m, const QString& subject, const QString& replacement) const;
    EcmaRegex(const QString& pattern, int flags, int workLimit);
    QString m_source;
    int m_flags = NoFlags;
    QRegularExpression m_re;
};

// The answers of test() for one long text, worked out side by side (one pattern per core
// at a time) before a chain of rules asks for them one by one: a 50 MB text takes a
// pattern a tenth of a second or more to scan. While it lives, test() on the thread that
// made it, with that same text (the same characters in memory) from its start, answers
// from it; anything else is tested as usual.
class EcmaTestsAhead {
  public:
    EcmaTestsAhead(const QString& subject, const std::vector<const EcmaRegex*>& patterns);
    ~EcmaTestsAhead();
    EcmaTestsAhead(const EcmaTestsAhead&) = delete;
    EcmaTestsAhead& operator=(const EcmaTestsAhead&) = delete;

  private:
    friend class EcmaRegex;
    std::optional<bool> answer(const EcmaRegex& re, const QString& subject, qsizetype from) const;

    const QChar* m_data;
    qsizetype m_size;
    std::vector<const EcmaRegex*> m_patterns;
    std::vector<char> m_answers;
    const EcmaTestsAhead* m_outer;
};

} // namespace vemba
