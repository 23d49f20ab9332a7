#include "search/temporal_parser.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

// Wednesday 15 May 2024, noon, in Berlin.
QDateTime mayFifteenth()
{
    return QDateTime(QDate(2024, 5, 15), QTime(12, 0), kBerlin);
}

qint64 midnight(const char* isoDate, const QTimeZone& tz = kBerlin)
{
    return QDate::fromString(QString::fromLatin1(isoDate), Qt::ISODate).startOfDay(tz).toSecsSinceEpoch();
}

struct Case {
    const char* query;
    const char* from; // nullptr: open start
    const char* to;   // nullptr: no range at all
    const char* rest;
    const char* phrase;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.query << '"';
}

class DatePhrases : public ::testing::TestWithParam<Case> {};

TEST_P(DatePhrases, GiveTheRangeRestAndPhrase)
{
    const Case& c = GetParam();
    const TemporalParse p = parseTemporal(QString::fromUtf8(c.query), mayFifteenth());
    EXPECT_EQ(p.rest, QString::fromUtf8(c.rest));
    EXPECT_EQ(p.phrase, QString::fromUtf8(c.phrase));
    if (!c.to) {
        EXPECT_FALSE(p.hasRange());
        return;
    }
    ASSERT_TRUE(p.hasRange());
    EXPECT_EQ(p.range->to, midnight(c.to));
    if (c.from)
        EXPECT_EQ(p.range->from, midnight(c.from));
    else
        EXPECT_FALSE(p.range->from.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DatePhrases,
    ::testing::Values(
        // Nothing to find: the query comes back as it was.
        Case{"", nullptr, nullptr, "", ""}, Case{"hello world", nullptr, nullptr, "hello world", ""},
        Case{"  spaced   out ", nullptr, nullptr, "  spaced   out ", ""},
        // Weeks start on Monday; the letter case of the phrase is kept.
        Case{"notes last week", "2024-05-06", "2024-05-13", "notes", "last week"},
        Case{"Last Week", "2024-05-06", "2024-05-13", "", "Last Week"},
        Case{"this week", "2024-05-13", "2024-05-16", "", "this week"},
        // The date filter sheet's presets.
        Case{"today", "2024-05-15", "2024-05-16", "", "today"},
        Case{"last 30 days", "2024-04-15", "2024-05-16", "", "last 30 days"},
        Case{"this year", "2024-01-01", "2024-05-16", "", "this year"},
        Case{"this month", "2024-05-01", "2024-05-16", "", "this month"},
        // No future days: tomorrow alone is passed over, a later match still counts.
        Case{"tomorrow", nullptr, nullptr, "tomorrow", ""},
        Case{"tomorrow or today", "2024-05-15", "2024-05-16", "tomorrow or", "today"},
        Case{"yesterday", "2024-05-14", "2024-05-15", "", "yesterday"},
        Case{"the other day", "2024-05-12", "2024-05-16", "", "the other day"},
        // Month names: a bare may/mar/march is a word, a month later than now is last year's.
        Case{"photos from march", nullptr, nullptr, "photos from march", ""},
        Case{"photos in march", "2024-03-01", "2024-04-01", "photos", "in march"},
        Case{"may", nullptr, nullptr, "may", ""}, Case{"in may", "2024-05-01", "2024-05-16", "", "in may"},
        Case{"in june", "2023-06-01", "2023-07-01", "", "in june"},
        Case{"invoice feb", "2024-02-01", "2024-03-01", "invoice", "feb"},
        Case{"last april", "2024-04-01", "2024-05-01", "", "last april"},
        Case{"last may", "2023-05-01", "2023-06-01", "", "last may"},
        Case{"last june", "2023-06-01", "2023-07-01", "", "last june"},
        Case{"Notes FROM March 2023", "2023-03-01", "2023-04-01", "Notes", "March 2023"},
        Case{"march 3rd", "2024-03-03", "2024-03-04", "", "march 3rd"},
        Case{"3rd march 2022 slides", "2022-03-03", "2022-03-04", "slides", "3rd march 2022"},
        Case{"sept 9", "2023-09-09", "2023-09-10", "", "sept 9"},
        // Years: a bare year between 1970 and now, any year after "in".
        Case{"report 2023", "2023-01-01", "2024-01-01", "report", "2023"},
        Case{"notes from 2023", "2023-01-01", "2024-01-01", "notes", "2023"},
        Case{"report 2031", nullptr, nullptr, "report 2031", ""}, Case{"in 2031", nullptr, nullptr, "in 2031", ""},
        Case{"report 1969", nullptr, nullptr, "report 1969", ""},
        Case{"in 1969", "1969-01-01", "1970-01-01", "", "in 1969"},
        // ISO dates; an impossible day falls through to the bare year.
        Case{"2024-05-03", "2024-05-03", "2024-05-04", "", "2024-05-03"},
        Case{"budget 2023-11", "2023-11-01", "2023-12-01", "budget", "2023-11"},
        Case{"2024-02-30", "2024-01-01", "2024-05-16", "-02-30", "2024"},
        Case{"2023-13", "2023-01-01", "2024-01-01", "-13", "2023"},
        // Numbers with a slash: month first unless only the second can be a month.
        Case{"12/25", "2023-12-25", "2023-12-26", "", "12/25"}, Case{"25/12", "2023-12-25", "2023-12-26", "", "25/12"},
        Case{"13/13", nullptr, nullptr, "13/13", ""}, Case{"2/29/2023", nullptr, nullptr, "2/29/2023", ""},
        Case{"5/3/2022", "2022-05-03", "2022-05-04", "", "5/3/2022"},
        // Bounds and ranges.
        Case{"before 2020", nullptr, "2020-01-01", "", "before 2020"},
        Case{"after 2020", "2021-01-01", "2024-05-16", "", "after 2020"},
        Case{"until march", nullptr, "2024-03-01", "", "until march"},
        Case{"since march", "2024-03-01", "2024-05-16", "", "since march"},
        Case{"as  of yesterday", "2024-05-14", "2024-05-16", "", "as  of yesterday"},
        Case{"from jan to mar 2023", "2023-01-01", "2023-04-01", "", "from jan to mar 2023"},
        Case{"from 2022 \u2013 2023", "2022-01-01", "2024-01-01", "", "from 2022 \u2013 2023"},
        Case{"from nov to jan", "2023-11-01", "2023-12-01", "to jan", "nov"},
        // Counted and vague spans back in time.
        Case{"3 days ago", "2024-05-12", "2024-05-13", "", "3 days ago"},
        Case{"two weeks ago", "2024-04-29", "2024-05-06", "", "two weeks ago"},
        Case{"2 months ago", "2024-03-01", "2024-04-01", "", "2 months ago"},
        Case{"a year ago", "2023-01-01", "2024-01-01", "", "a year ago"},
        Case{"last 3 days", "2024-05-12", "2024-05-16", "", "last 3 days"},
        Case{"past 2 months", "2024-03-01", "2024-05-16", "", "past 2 months"},
        Case{"a few days ago", "2024-05-10", "2024-05-14", "", "a few days ago"},
        Case{"a couple of weeks ago", "2024-04-17", "2024-05-08", "", "a couple of weeks ago"},
        Case{"several months ago", "2024-01-01", "2024-05-01", "", "several months ago"},
        Case{"ages ago", nullptr, "2024-02-15", "", "ages ago"},
        Case{"months ago", nullptr, "2024-03-01", "", "months ago"},
        Case{"a while ago", nullptr, "2024-04-15", "", "a while ago"},
        Case{"last month", "2024-04-01", "2024-05-01", "", "last month"},
        Case{"last year", "2023-01-01", "2024-01-01", "", "last year"},
        Case{"recently", "2024-04-15", "2024-05-16", "", "recently"},
        Case{"copied just now", "2024-05-14", "2024-05-16", "copied", "just now"},
        // Counts beyond any calendar are declined, not fatal.
        Case{"99999999999 days ago", nullptr, nullptr, "99999999999 days ago", ""},
        Case{"last 999999999 years", nullptr, nullptr, "last 999999999 years", ""},
        Case{"99999999999999999999 days ago", nullptr, nullptr, "99999999999999999999 days ago", ""},
        // Offsets stay right where lower-casing a letter could change the text's length.
        Case{"\u0130stanbul   trip last week  photos", "2024-05-06", "2024-05-13", "\u0130stanbul trip photos",
             "last week"}));

TEST(DatePhrasesInTime, DaysAreLocalDaysAcrossADaylightSavingChange)
{
    // Summer time began on Sunday 31 March 2024 in Berlin: that week is an hour short.
    const TemporalParse p = parseTemporal("last week", QDateTime(QDate(2024, 4, 3), QTime(9, 0), kBerlin));
    ASSERT_TRUE(p.hasRange());
    EXPECT_EQ(*p.range->from, midnight("2024-03-25"));
    EXPECT_EQ(p.range->to, midnight("2024-04-01"));
    EXPECT_EQ(p.range->to - *p.range->from, 7 * 86400 - 3600);
}

TEST(DatePhrasesInTime, TodayIsTheDayOfTheGivenTimeZone)
{
    // One instant: already 15 May in Berlin, still 14 May in New York.
    const QDateTime instant(QDate(2024, 5, 15), QTime(2, 0), kBerlin);
    const QTimeZone newYork("America/New_York");
    const TemporalParse berlin = parseTemporal("today", instant);
    const TemporalParse ny = parseTemporal("today", instant.toTimeZone(newYork));
    ASSERT_TRUE(berlin.hasRange() && ny.hasRange());
    EXPECT_EQ(*berlin.range->from, midnight("2024-05-15"));
    EXPECT_EQ(*ny.range->from, midnight("2024-05-14", newYork));
    EXPECT_EQ(ny.range->to, midnight("2024-05-15", newYork));
}

TEST(DatePhrasesInTime, UtcAndFixedOffsetsWork)
{
    const QDateTime utc(QDate(2024, 5, 15), QTime(12, 0), Qt::UTC);
    const TemporalParse p = parseTemporal("yesterday", utc);
    ASSERT_TRUE(p.hasRange());
    EXPECT_EQ(*p.range->from, QDateTime(QDate(2024, 5, 14), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());

    const QDateTime plusTwo(QDate(2024, 5, 15), QTime(12, 0), Qt::OffsetFromUTC, 7200);
    const TemporalParse q = parseTemporal("yesterday", plusTwo);
    ASSERT_TRUE(q.hasRange());
    EXPECT_EQ(*q.range->from, *p.range->from - 7200);
}

} // namespace
