/*
 * Finds a date phrase in a search query and turns it into a range of epoch seconds, the query
 * without the phrase, and the phrase as typed. parseTemporal lower-cases the query without moving
 * any position, then tries an ordered table of rules, each a pattern paired with a converter. A
 * converter works in whole calendar days relative to one captured "now" and may decline a match,
 * in which case the search goes on to the next match and then the next rule. The first candidate
 * that survives clipping to the end of today wins, and only then are days converted to seconds.
 */
#include "search/temporal_parser.h"

#include "core/ecma_regex.h"

#include <QDate>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

namespace vemba {
namespace {

// Dates further than this from the epoch are declined rather than computed: a count such
// as "99999999999 days ago" must not fail the whole parse, and no item is that old.
constexpr qint64 kMaxDaysFromEpoch = 100'000'000;
// The Julian day number of 1 January 1970, which turns QDate's day count into a distance from the
// epoch.
constexpr qint64 kEpochJulianDay = 2440588;
// Looser than the day limit, which is reached after about 274,000 years. It exists so that a year
// can be narrowed to int and given to QDate before the exact check in bounded.
constexpr qint64 kMaxYearMagnitude = 300'000;

// Years here are astronomical (year 0 is 1 BC, as ISO 8601 writes it); QDate has no
// year 0, so years up to 0 shift by one on the way in.
int toQtYear(qint64 year)
{
    // Year 0 becomes -1 and year -1 becomes -2; positive years pass unchanged.
    return int(year <= 0 ? year - 1 : year);
}
// The inverse of toQtYear. Year arithmetic such as "minus 4" has to be done on this side of the
// conversion, where there is no gap between -1 and 1.
qint64 fromQtYear(int year)
{
    return year < 0 ? qint64(year) + 1 : year;
}

// C++ division rounds towards zero, which would put month index -1 in the current year. Rounding
// down gives floorDiv(-1, 12) = -1, the year before.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool inRange(const QDate& d)
{
    return d.isValid() && std::abs(d.toJulianDay() - kEpochJulianDay) <= kMaxDaysFromEpoch;
}

// Turns an invalid or too distant date into nullopt, so that failure travels through the optional
// results instead of as a null QDate.
std::optional<QDate> bounded(const QDate& d)
{
    if (!inRange(d))
        return std::nullopt;
    return d;
}

// Day 1 of a month; months outside 1..12 roll into the neighbouring years.
std::optional<QDate> firstOfMonth(qint64 year, qint64 month)
{
    const qint64 m0 = month - 1;
    const qint64 y = year + floorDiv(m0, 12);
    // The remainder is taken against the floored quotient, so it is 0 to 11 even for negative
    // input. Month 0 of 2024 gives m0 = -1, y = 2023 and m = 12; month 13 gives m0 = 12, y = 2025
    // and m = 1.
    const int m = int(m0 - floorDiv(m0, 12) * 12) + 1;
    if (std::abs(y) > kMaxYearMagnitude)
        return std::nullopt;
    return bounded(QDate(toQtYear(y), m, 1));
}

std::optional<QDate> yearStart(qint64 year)
{
    return firstOfMonth(year, 1);
}

std::optional<QDate> addDays(const QDate& d, qint64 n)
{
    // From a start inside the permitted range, a step longer than its full width cannot land
    // inside it again, so such counts are refused before QDate sees them.
    if (std::abs(n) > 2 * kMaxDaysFromEpoch)
        return std::nullopt;
    return bounded(d.addDays(n));
}

// Checks the plain numbers first because the casts to int below are only meaningful for small
// values. QDate then rejects days the month lacks, such as 30 February.
bool validYmd(qint64 year, qint64 month, qint64 day)
{
    if (std::abs(year) > kMaxYearMagnitude || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    return QDate::isValid(toQtYear(year), int(month), int(day)) && inRange(QDate(toQtYear(year), int(month), int(day)));
}

// Does no checking of its own: an impossible day yields an invalid QDate, so callers run validYmd
// first.
QDate dateOf(qint64 year, qint64 month, qint64 day)
{
    return QDate(toQtYear(year), int(month), int(day));
}

// A rule's candidate: from optional and inclusive, to exclusive.
struct Raw {
    // Empty means no lower limit, as for "before 2020". It must not be used to signal failure; a
    // converter that fails returns no Raw at all.
    std::optional<QDate> from;
    QDate to;
};

// The span of one operand of the two-operand and bound rules.
struct Bucket {
    // Both ends are required here, because a rule may need either the start or the end of its
    // operand.
    QDate from;
    QDate to;
};

// The reference moment, split once into the parts the converters use, so that one parse cannot see
// two different days. The year is astronomical, not QDate's.
struct Now {
    QDateTime at;
    QDate today;
    QDate tomorrow;
    qint64 year = 0;
    int month = 0;

    // Gives the first second of a day in the same time specification as the reference moment. A
    // named zone and a fixed offset each need their own overload, since the specification alone
    // does not carry the zone or the offset.
    qint64 secs(const QDate& d) const
    {
        // startOfDay picks the first valid time when a time-zone change skips midnight.
        switch (at.timeSpec()) {
        case Qt::TimeZone:
            return d.startOfDay(at.timeZone()).toSecsSinceEpoch();
        case Qt::OffsetFromUTC:
            return d.startOfDay(Qt::OffsetFromUTC, at.offsetFromUtc()).toSecsSinceEpoch();
        default:
            return d.startOfDay(at.timeSpec()).toSecsSinceEpoch();
        }
    }
    // Weeks start on Monday. QDate numbers Monday 1 and Sunday 7, so Monday steps back (1 + 6) % 7
    // = 0 days and Sunday (7 + 6) % 7 = 6.
    QDate startOfWeek() const { return today.addDays(-((today.dayOfWeek() + 6) % 7)); }
    // Picks the most recent year in which the month has already begun: in March 2024, "march"
    // means 2024 and "april" means 2023. Only months are compared, so a later day of the current
    // month keeps this year.
    qint64 inferYear(int month) const { return month > this->month ? year - 1 : year; }
};

// Fails when either end failed. Passing an empty start straight into Raw would turn an
// out-of-range date into a range without a lower limit.
std::optional<Raw> span(std::optional<QDate> from, std::optional<QDate> to)
{
    if (!from || !to)
        return std::nullopt;
    return Raw{from, *to};
}

// December needs no special case, because firstOfMonth rolls month 13 into January of the next
// year. Months of zero or below work the same way.
std::optional<Raw> monthSpan(qint64 year, qint64 month)
{
    return span(firstOfMonth(year, month), firstOfMonth(year, month + 1));
}

std::optional<Raw> daySpan(qint64 year, qint64 month, qint64 day)
{
    const QDate d = dateOf(year, month, day);
    return span(bounded(d), addDays(d, 1));
}

std::optional<Raw> yearSpan(qint64 year)
{
    return span(yearStart(year), yearStart(year + 1));
}

// Contains no capture group, so rules can embed it without renumbering their own, and no outer
// group, so each use has to wrap it in parentheses.
const QString kMonth = QStringLiteral("jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|"
                                      "aug(?:ust)?|sept|sep(?:tember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?");
// Built from kMonth, so it has to be defined after it: globals in one source file are initialised
// in order of definition. It captures nothing either.
const QString kOperand = QStringLiteral("(?:\\d{4}-\\d{2}(?:-\\d{2})?|(?:") + kMonth +
                         QStringLiteral(")\\.?(?:\\s+\\d{4})?|\\d{4}|today|yesterday)");
// Unlike the two above this brings its own capture group, so in the rules that use it the count is
// group 1 and the unit is group 2.
const QString kCount = QStringLiteral("(\\d+|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)");

// Looks at the first three letters only, which makes "sept" and "september" both 9. Any word with
// such a beginning would pass, so callers hand in only text that kMonth matched and may then
// dereference the result.
std::optional<int> monthNum(const QString& word)
{
    static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    QString w = word.toLower();
    if (w.size() >= 3)
        w = w.left(3);
    for (int i = 0; i < 12; ++i)
        if (w == QLatin1String(names[i]))
            return i + 1;
    return std::nullopt;
}

enum class Unit { day, week, month, year };

// Compares beginnings, so singular and plural give the same unit.
std::optional<Unit> unitOf(const QString& word)
{
    const QString w = word.toLower();
    if (w.startsWith(QLatin1String("day")))
        return Unit::day;
    if (w.startsWith(QLatin1String("week")))
        return Unit::week;
    if (w.startsWith(QLatin1String("month")))
        return Unit::month;
    if (w.startsWith(QLatin1String("year")))
        return Unit::year;
    return std::nullopt;
}

// A digit string too long for 64 bits yields nullopt, which makes the calling rule decline the
// match.
std::optional<qint64> numWord(const QString& word)
{
    const QString w = word.trimmed().toLower();
    static const EcmaRegex digits(QStringLiteral("^\\d+$"));
    if (digits.test(w)) {
        bool ok = false;
        const qint64 n = w.toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    static const std::array<const char*, 15> words = {"a",    "an",   "one",    "two",    "three",
                                                      "four", "five", "six",    "seven",  "eight",
                                                      "nine", "ten",  "eleven", "twelve", nullptr};
    // Parallel to the words above, so both tables have to be edited together. The words carry one
    // extra null entry that ends the loop.
    static const std::array<int, 14> values = {1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int i = 0; words[i]; ++i)
        if (w == QLatin1String(words[i]))
            return values[i];
    return std::nullopt;
}

// The rules dereference this without a check because their patterns capture one to four digits,
// which cannot overflow.
std::optional<qint64> intOf(const QString& digits)
{
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Reads one operand of a two-sided or open-ended phrase as the full span it covers: "2021" is the
// whole year, "yesterday" one day. yearHint applies only to a month name written without a year.
std::optional<Bucket> parseOperand(const QString& text, const Now& now, std::optional<qint64> yearHint = std::nullopt)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("today"))
        return Bucket{now.today, now.tomorrow};
    if (t == QLatin1String("yesterday"))
        return Bucket{now.today.addDays(-1), now.today};
    auto toBucket = [](const std::optional<Raw>& raw) -> std::optional<Bucket> {
        if (!raw)
            return std::nullopt;
        // The start can be dereferenced because the span helpers used below never return a
        // candidate without one.
        return Bucket{*raw->from, raw->to};
    };
    static const EcmaRegex iso(QStringLiteral("^(\\d{4})-(\\d{2})(?:-(\\d{2}))?$"));
    if (const auto m = iso.match(t); m.hasMatch()) {
        const qint64 year = *intOf(m.captured(1));
        const qint64 month = *intOf(m.captured(2));
        // Checked here because firstOfMonth would not fail: it would roll "2024-13" into January
        // 2025.
        if (month < 1 || month > 12)
            return std::nullopt;
        if (!m.hasCaptured(3))
            return toBucket(monthSpan(year, month));
        const qint64 day = *intOf(m.captured(3));
        if (!validYmd(year, month, day))
            return std::nullopt;
        return toBucket(daySpan(year, month, day));
    }
    static const EcmaRegex monthYear(QStringLiteral("^(") + kMonth + QStringLiteral(")\\.?(?:\\s+(\\d{4}))?$"));
    if (const auto m = monthYear.match(t); m.hasMatch()) {
        const int month = *monthNum(m.captured(1));
        // A written year wins, then the hint from the other operand, and only then the guess
        // relative to today.
        const qint64 year = m.hasCaptured(2) ? *intOf(m.captured(2)) : yearHint ? *yearHint : now.inferYear(month);
        return toBucket(monthSpan(year, month));
    }
    static const EcmaRegex yearOnly(QStringLiteral("^(\\d{4})$"));
    if (const auto m = yearOnly.match(t); m.hasMatch())
        return toBucket(yearSpan(*intOf(m.captured(1))));
    return std::nullopt;
}

using Converter = std::function<std::optional<Raw>(const QRegularExpressionMatch&, const Now&)>;

// One kind of phrase. An empty result from convert means "not this match" and lets the search
// continue; it does not end the parse.
struct Rule {
    EcmaRegex pattern;
    Converter convert;
};

std::optional<Raw> isoDate(const QRegularExpressionMatch& m, const Now&)
{
    const qint64 year = *intOf(m.captured(1));
    const qint64 month = *intOf(m.captured(2));
    if (month < 1 || month > 12)
        return std::nullopt;
    if (!m.hasCaptured(3))
        return monthSpan(year, month);
    const qint64 day = *intOf(m.captured(3));
    if (!validYmd(year, month, day))
        return std::nullopt;
    return daySpan(year, month, day);
}

// The second operand is read first because its year completes the first. In "from march to june
// 2021" the hint 2021 gives March 2021, so the range runs from 1 March up to 1 July 2021.
std::optional<Raw> fromTo(const QRegularExpressionMatch& m, const Now& now)
{
    const auto last = parseOperand(m.captured(2), now);
    if (!last)
        return std::nullopt;
    const auto first = parseOperand(m.captured(1), now, fromQtYear(last->from.year()));
    if (!first)
        return std::nullopt;
    return Raw{first->from, last->to};
}

std::optional<Raw> bound(const QRegularExpressionMatch& m, const Now& now)
{
    const auto operand = parseOperand(m.captured(2), now);
    if (!operand)
        return std::nullopt;
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    // The pattern accepts any white space inside "up to" and "as of", so runs are reduced to one
    // blank before the comparison.
    const QString keyword = blanks.replaceAll(m.captured(1).toLower(), QStringLiteral(" "));
    // The end is exclusive, so these stop where the operand starts: "until 2020" ends as 2020
    // begins. "after 2020" below starts on 1 January 2021, whereas "since 2020" starts on 1
    // January 2020.
    if (keyword == QLatin1String("before") || keyword == QLatin1String("until") || keyword == QLatin1String("up to"))
        return Raw{std::nullopt, operand->from};
    if (keyword == QLatin1String("after"))
        return Raw{operand->to, now.tomorrow};
    return Raw{operand->from, now.tomorrow};
}

std::optional<Raw> numericMonthDay(const QRegularExpressionMatch& m, const Now& now)
{
    qint64 a = *intOf(m.captured(1));
    qint64 b = *intOf(m.captured(2));
    // The month is read first unless that is impossible: "3/4" is 4 March, and "25/12" is swapped
    // to 25 December. With "25/13" neither order works, so nothing is swapped and the month check
    // declines it.
    if (a > 12 && b <= 12)
        std::swap(a, b);
    const qint64 month = a;
    const qint64 day = b;
    if (month < 1 || month > 12)
        return std::nullopt;
    const qint64 year = m.hasCaptured(3) ? *intOf(m.captured(3)) : now.inferYear(int(month));
    if (!validYmd(year, month, day))
        return std::nullopt;
    return daySpan(year, month, day);
}

// Shared by both word orders; the callers only say which groups hold the month, the day and the
// optional year. A day such as 45 fits the pattern and is turned down by validYmd.
std::optional<Raw> dayOfNamedMonth(int month, const QString& dayText, const QRegularExpressionMatch& m, int yearGroup,
                                   const Now& now)
{
    const qint64 day = *intOf(dayText);
    const qint64 year = m.hasCaptured(yearGroup) ? *intOf(m.captured(yearGroup)) : now.inferYear(month);
    if (!validYmd(year, month, day))
        return std::nullopt;
    return daySpan(year, month, day);
}

std::optional<Raw> monthNameDay(const QRegularExpressionMatch& m, const Now& now)
{
    return dayOfNamedMonth(*monthNum(m.captured(1)), m.captured(2), m, 3, now);
}

std::optional<Raw> dayMonthName(const QRegularExpressionMatch& m, const Now& now)
{
    return dayOfNamedMonth(*monthNum(m.captured(2)), m.captured(1), m, 3, now);
}

std::optional<Raw> monthNameYear(const QRegularExpressionMatch& m, const Now&)
{
    return monthSpan(*intOf(m.captured(2)), *monthNum(m.captured(1)));
}

// Yields one whole calendar unit, not a span up to today. On Wednesday 13 March 2024, "2 weeks
// ago" starts from Monday 11 March and gives 26 February up to 4 March.
std::optional<Raw> countedAgo(const QRegularExpressionMatch& m, const Now& now)
{
    const auto n = numWord(m.captured(1));
    const auto unit = unitOf(m.captured(2));
    // The cap keeps the multiplication by 7 and the year and month subtraction far from overflow;
    // the date helpers then apply the real limit.
    if (!n || !unit || *n > 4 * kMaxDaysFromEpoch)
        return std::nullopt;
    switch (*unit) {
    case Unit::day:
        return span(addDays(now.today, -*n), addDays(now.today, -*n + 1));
    case Unit::week: {
        const QDate s = now.startOfWeek();
        return span(addDays(s, -7 * *n), addDays(s, -7 * *n + 7));
    }
    case Unit::month:
        // The difference may be zero or negative: in February 2024, "3 months ago" asks for month
        // -1, which rolls to November 2023.
        return monthSpan(now.year, now.month - *n);
    case Unit::year:
        return yearSpan(now.year - *n);
    }
    return std::nullopt;
}

// Ignores which vague word was used and reads only the unit, so "few", "several" and "couple of"
// give the same window. The most recent unit is left out for days, weeks and years: in 2024, "a
// few years ago" covers 2020 to 2022.
std::optional<Raw> fewAgo(const QRegularExpressionMatch& m, const Now& now)
{
    const auto unit = unitOf(m.captured(2));
    if (!unit)
        return std::nullopt;
    switch (*unit) {
    case Unit::day:
        return span(now.today.addDays(-5), now.today.addDays(-1));
    case Unit::week:
        return span(now.today.addDays(-28), now.today.addDays(-7));
    case Unit::month:
        return span(firstOfMonth(now.year, now.month - 4), firstOfMonth(now.year, now.month));
    case Unit::year:
        return span(yearStart(now.year - 4), yearStart(now.year - 1));
    }
    return std::nullopt;
}

// Has no lower limit, only a latest day that depends on the phrase. In March, "months ago" ends at
// 1 January; "a while ago" and "a long time ago" both end 30 days back.
std::optional<Raw> longAgo(const QRegularExpressionMatch& m, const Now& now)
{
    const QString what = m.captured(1).toLower();
    std::optional<QDate> to;
    if (what.startsWith(QLatin1String("month")))
        to = firstOfMonth(now.year, now.month - 2);
    else if (what.startsWith(QLatin1String("year")))
        to = yearStart(now.year - 1);
    else if (what.startsWith(QLatin1String("ages")))
        to = now.today.addDays(-90);
    else
        to = now.today.addDays(-30);
    if (!to)
        return std::nullopt;
    return Raw{std::nullopt, *to};
}

// Runs from the counted start through today, unlike countedAgo. Days and weeks count back from
// today, while months and years snap to their first day: on 13 March, "last 2 months" starts on 1
// January.
std::optional<Raw> lastCount(const QRegularExpressionMatch& m, const Now& now)
{
    const auto n = numWord(m.captured(1));
    const auto unit = unitOf(m.captured(2));
    if (!n || !unit || *n > 4 * kMaxDaysFromEpoch)
        return std::nullopt;
    std::optional<QDate> from;
    switch (*unit) {
    case Unit::day:
        from = addDays(now.today, -*n);
        break;
    case Unit::week:
        from = addDays(now.today, -7 * *n);
        break;
    case Unit::month:
        from = firstOfMonth(now.year, now.month - *n);
        break;
    case Unit::year:
        from = yearStart(now.year - *n);
        break;
    }
    return span(from, now.tomorrow);
}

// Ends with today rather than with the period, since later days would be clipped anyway.
std::optional<Raw> thisPeriod(const QRegularExpressionMatch& m, const Now& now)
{
    const auto unit = unitOf(m.captured(1));
    std::optional<QDate> from;
    if (unit == Unit::week)
        from = now.startOfWeek();
    else if (unit == Unit::month)
        from = firstOfMonth(now.year, now.month);
    else
        from = yearStart(now.year);
    return span(from, now.tomorrow);
}

std::optional<Raw> lastNamedMonth(const QRegularExpressionMatch& m, const Now& now)
{
    const int month = *monthNum(m.captured(1));
    // Strictly earlier than the current month, unlike inferYear: in March 2024, "last march" is
    // March 2023, while "last february" is February 2024.
    return monthSpan(month < now.month ? now.year : now.year - 1, month);
}

// Means the calendar period before this one, so "last week" is Monday to Monday, not the past
// seven days. In January the month is 0 and rolls to December.
std::optional<Raw> previousPeriod(const QRegularExpressionMatch& m, const Now& now)
{
    const auto unit = unitOf(m.captured(1));
    if (unit == Unit::week) {
        const QDate s = now.startOfWeek();
        return span(s.addDays(-7), s);
    }
    if (unit == Unit::month)
        return monthSpan(now.year, now.month - 1);
    return yearSpan(now.year - 1);
}

std::optional<Raw> namedDay(const QRegularExpressionMatch& m, const Now& now)
{
    const QString word = m.captured(1).toLower();
    if (word == QLatin1String("today"))
        return Raw{now.today, now.tomorrow};
    if (word == QLatin1String("yesterday"))
        return Raw{now.today.addDays(-1), now.today};
    // This candidate begins where parseTemporal cuts the range off, so it is passed over and
    // "tomorrow" produces no range by itself.
    if (word == QLatin1String("tomorrow"))
        return Raw{now.tomorrow, now.tomorrow.addDays(1)};
    return Raw{now.today.addDays(-3), now.tomorrow};
}

std::optional<Raw> recent(const QRegularExpressionMatch& m, const Now& now)
{
    const QString word = m.captured(1).toLower();
    // "just now" and "moments ago" reach back to yesterday; "recently" and "lately" reach back 30
    // days.
    const bool veryRecent = word.startsWith(QLatin1String("just")) || word.startsWith(QLatin1String("moment"));
    return Raw{now.today.addDays(veryRecent ? -1 : -30), now.tomorrow};
}

std::optional<Raw> monthAlone(const QRegularExpressionMatch& m, const Now& now)
{
    const QString word = m.captured(2).toLower();
    // A bare "may", "mar" or "march" is far more often an ordinary word than a date.
    if (!m.hasCaptured(1) && (word.startsWith(QLatin1String("may")) || word.startsWith(QLatin1String("mar"))))
        return std::nullopt;
    const int month = *monthNum(word);
    return monthSpan(now.inferYear(month), month);
}

// The word "in" marks the number as a year, so any four digits are accepted here, without the
// limits of bareYear.
std::optional<Raw> inYear(const QRegularExpressionMatch& m, const Now&)
{
    return yearSpan(*intOf(m.captured(1)));
}

std::optional<Raw> bareYear(const QRegularExpressionMatch& m, const Now& now)
{
    const qint64 year = *intOf(m.captured(1));
    // Four digits alone are often just a number, so only years from 1970 to the current one count:
    // "1080" is declined.
    if (year < 1970 || year > now.year)
        return std::nullopt;
    return yearSpan(year);
}

// The order is a priority: an earlier rule wins even if a later one matches further left. Specific
// phrases therefore precede the general ones they contain. "from 2019 to 2021" must meet fromTo
// before bareYear, which would take 2019 alone, and "2 months ago" must meet countedAgo before
// longAgo finds "months ago" in it. The patterns are written in lower case for the lowered query.
const std::vector<Rule>& rules()
{
    auto re = [](const QString& p) { return EcmaRegex(p); };
    static const std::vector<Rule> all = {
        {re(QStringLiteral("\\b(\\d{4})-(\\d{2})(?:-(\\d{2}))?\\b")), isoDate},
        {re(QStringLiteral("\\bfrom\\s+(") + kOperand +
            QStringLiteral(")\\s+(?:to|through|thru|until|-|\u2013|\u2014)\\s+(") + kOperand + QStringLiteral(")\\b")),
         fromTo},
        {re(QStringLiteral("\\b(before|after|since|until|up\\s+to|as\\s+of)\\s+(") + kOperand + QStringLiteral(")\\b")),
         bound},
        {re(QStringLiteral("\\b(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}))?\\b(?!\\d)")), numericMonthDay},
        {re(QStringLiteral("\\b(?:in\\s+)?(") + kMonth +
            QStringLiteral(")\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?(?:,?\\s+(\\d{4}))?\\b(?!\\d)")),
         monthNameDay},
        {re(QStringLiteral("\\b(\\d{1,2})(?:st|nd|rd|th)?\\s+(") + kMonth +
            QStringLiteral(")(?:,?\\s+(\\d{4}))?\\b(?!\\d)")),
         dayMonthName},
        {re(QStringLiteral("\\b(?:in\\s+)?(") + kMonth + QStringLiteral(")\\.?\\s+(\\d{4})\\b")), monthNameYear},
        {re(QStringLiteral("\\b") + kCount + QStringLiteral("\\s+(day|week|month|year)s?\\s+ago\\b")), countedAgo},
        {re(QStringLiteral("\\b(?:a\\s+)?(few|several|couple(?:\\s+of)?)\\s+(day|week|month|year)s?\\s+ago\\b")),
         fewAgo},
        {re(QStringLiteral("\\b((?:months?|years?)\\s+ago|a\\s+while\\s+ago|a\\s+long\\s+time\\s+ago|ages\\s+ago)\\b")),
         longAgo},
        {re(QStringLiteral("\\b(?:last|past)\\s+") + kCount + QStringLiteral("\\s+(day|week|month|year)s?\\b")),
         lastCount},
        {re(QStringLiteral("\\bthis\\s+(week|month|year)\\b")), thisPeriod},
        {re(QStringLiteral("\\blast\\s+(") + kMonth + QStringLiteral(")\\b")), lastNamedMonth},
        {re(QStringLiteral("\\blast\\s+(week|month|year)\\b")), previousPeriod},
        {re(QStringLiteral("\\b(today|yesterday|tomorrow|the\\s+other\\s+day)\\b")), namedDay},
        {re(QStringLiteral("\\b(recently|lately|just\\s+now|moments?\\s+ago)\\b")), recent},
        {re(QStringLiteral("\\b(in\\s+)?(") + kMonth + QStringLiteral(")\\b(?!\\s+\\d)")), monthAlone},
        {re(QStringLiteral("\\bin\\s+(\\d{4})\\b")), inYear},
        {re(QStringLiteral("(?<![/\\-])(?<!\\d\\s)\\b(\\d{4})\\b")), bareYear},
    };
    return all;
}

// Lower-cases code point by code point, keeping every position where it was, so a match
// in the lower-cased text cuts the query as typed at the same offsets.
QString lowerInPlace(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, out.at(i + 1)));
            // Written back only if the lower-case form also fills two units; otherwise the pair
            // stays as it was, to keep the offsets.
            if (QChar::requiresSurrogates(lower)) {
                out[i] = QChar(QChar::highSurrogate(lower));
                out[i + 1] = QChar(QChar::lowSurrogate(lower));
            }
            ++i;
            continue;
        }
        const char32_t lower = QChar::toLower(char32_t(c.unicode()));
        if (!QChar::requiresSurrogates(lower))
            out[i] = QChar(char16_t(lower));
    }
    return out;
}

// Removes the phrase together with a preposition left hanging before it: "photos from last week"
// becomes "photos". It works on the query as typed, hence the case-insensitive connector.
QString residual(const QString& query, qsizetype start, qsizetype end)
{
    static const EcmaRegex connector(QStringLiteral("(?:\\b(?:from|since|in|on|during|as of|back in)\\s+)$"),
                                     EcmaRegex::IgnoreCase);
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    const QString prefix = connector.replaceFirst(query.left(start), QString());
    // The added blank keeps the words on both sides of the phrase apart; surplus white space is
    // collapsed afterwards.
    const QString joined = prefix + QLatin1Char(' ') + query.mid(end);
    return blanks.replaceAll(joined, QStringLiteral(" ")).trimmed();
}

} // namespace

TemporalParse parseTemporal(const QString& query, const QDateTime& nowAt)
{
    // Every date phrase has a letter or a digit. Without one (the empty query the popup
    // composes as it is built at start-up) the patterns need not even be compiled.
    if (std::none_of(query.cbegin(), query.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
        return TemporalParse{std::nullopt, query, QString()};
    Now now;
    now.at = nowAt;
    now.today = nowAt.date();
    now.tomorrow = now.today.addDays(1);
    now.year = fromQtYear(now.today.year());
    now.month = now.today.month();

    const QString lowered = lowerInPlace(query);
    // Rules form the outer loop, so priority outranks position. Within a rule the matches go left
    // to right, and a declined one gives way to the next.
    for (const Rule& rule : rules()) {
        for (const QRegularExpressionMatch& m : rule.pattern.matchAll(lowered)) {
            const auto raw = rule.convert(m, now);
            if (!raw)
                continue;
            // No future days: the range ends at tomorrow's midnight at the latest, and a
            // candidate wholly after that is passed over rather than returned empty.
            const QDate end = std::min(raw->to, now.tomorrow);
            // Also drops empty and reversed candidates: "after today" starts and ends at tomorrow.
            if (raw->from && *raw->from >= end)
                continue;
            DateRange range;
            if (raw->from)
                range.from = now.secs(*raw->from);
            range.to = now.secs(end);
            const qsizetype start = m.capturedStart(0);
            const qsizetype stop = m.capturedEnd(0);
            // The offsets come from the lowered text but cut the original, which is valid because
            // lowerInPlace preserves them.
            return TemporalParse{range, residual(query, start, stop), query.mid(start, stop - start)};
        }
    }
    return TemporalParse{std::nullopt, query, QString()};
}

TemporalParse parseTemporal(const QString& query)
{
    // The clock is read once, in local time, so the day boundaries are local midnights.
    return parseTemporal(query, QDateTime::currentDateTime());
}

} // namespace vemba
