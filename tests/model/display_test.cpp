/*
 * Checks the text shown for ages, dates, sizes, date ranges and device names, along with DateRange
 * as a hash key. The time functions are given the current time and the zone as arguments, which
 * lets the tests use fixed moments in a fixed zone. Most cases sit in pairs on either side of a
 * boundary, so a changed comparison or rounding shows up at once.
 */
#include "model/display.h"

#include <QDateTime>
#include <QHash>
#include <gtest/gtest.h>
#include <unordered_map>

using namespace vemba;

namespace {

// Two hours east of UTC, without daylight saving: the test does not depend on the
// machine's zone.
const QTimeZone& zone()
{
    static const QTimeZone z(2 * 3600);
    return z;
}

// Noon by default, well away from midnight, so a test that is only about the day does not depend
// on the hour.
qint64 localSecs(int y, int m, int d, int h = 12, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), zone()).toSecsSinceEpoch();
}

} // namespace

TEST(RelativeAge, StepsAtEachBoundary)
{
    // Below 8 seconds, and for times in the future, the text is "just now". After that the units
    // are cut, not rounded: 3599 seconds are 59m and 86399 are 23h.
    const qint64 now = localSecs(2024, 3, 20);
    const struct {
        qint64 d;
        const char* text;
    } cases[] = {
        {-30, "just now"}, {0, "just now"}, {7, "just now"}, {8, "8s"},     {59, "59s"},    {60, "1m"},
        {3599, "59m"},     {3600, "1h"},    {86399, "23h"},  {86400, "1d"}, {259199, "2d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeAge(now - c.d, now, zone()), QString::fromUtf8(c.text)) << c.d;
    // 259199 seconds still gave "2d"; one more makes three full days, and the capture date takes
    // over.
    EXPECT_EQ(relativeAge(now - 259200, now, zone()), formatCaptureDate(now - 259200, zone()));
    EXPECT_EQ(relativeAge(now - 259200, now, zone()), QStringLiteral("March 17th, 2024"));
}

TEST(FormatCaptureDate, WritesOrdinalDaysInTheGivenZone)
{
    // 11, 12 and 13 take "th" although they end in 1, 2 and 3, while 21, 22, 23 and 31 follow
    // their last digit.
    const struct {
        int day;
        const char* text;
    } cases[] = {
        {1, "January 1st, 2024"},   {2, "January 2nd, 2024"},   {3, "January 3rd, 2024"},   {4, "January 4th, 2024"},
        {11, "January 11th, 2024"}, {12, "January 12th, 2024"}, {13, "January 13th, 2024"}, {21, "January 21st, 2024"},
        {22, "January 22nd, 2024"}, {23, "January 23rd, 2024"}, {31, "January 31st, 2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCaptureDate(localSecs(2024, 1, c.day), zone()), QString::fromUtf8(c.text));
    EXPECT_EQ(formatCaptureDate(localSecs(2024, 3, 3), zone()), QStringLiteral("March 3rd, 2024"));
    // 23:30 UTC on the last day of the year is already the next year two hours east.
    const qint64 t = QDateTime(QDate(2023, 12, 31), QTime(23, 30), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(formatCaptureDate(t, zone()), QStringLiteral("January 1st, 2024"));
    EXPECT_EQ(formatCaptureDate(t, QTimeZone::utc()), QStringLiteral("December 31st, 2023"));
}

TEST(HumanBytes, RoundsPerUnit)
{
    // The unit is chosen before rounding, so 1048575 bytes show as 1024 KB and not 1.0 MB. KB are
    // whole and halves go up: 1535 gives 1, 1536 gives 2. From MB on there is one decimal: 1.05 MB
    // is 1101004.8 bytes, so the step to 1.1 comes at 1101005. 1310720 is exactly 1.25 and also
    // goes up.
    const struct {
        qint64 n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1535, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1101004, "1.0 MB"},
        {1101005, "1.1 MB"},
        {1310720, "1.3 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5905580032, "5.5 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(humanBytes(c.n), QString::fromUtf8(c.text)) << c.n;
}

TEST(FormatDateRangeLabel, BeforeOneDayAndSpan)
{
    // The end of a range is exclusive, and the label names the day of the last second inside it.
    // An end at midnight on May 10th therefore reads May 9th; 86400 seconds from that midnight
    // stay one day, and one second more reaches May 11th.
    const qint64 midnight = localSecs(2024, 5, 10, 0);
    EXPECT_EQ(formatDateRangeLabel(DateRange{std::nullopt, midnight}, zone()), QStringLiteral("before May 9th, 2024"));
    EXPECT_EQ(formatDateRangeLabel(DateRange{midnight, midnight + 86400}, zone()), QStringLiteral("May 10th, 2024"));
    EXPECT_EQ(formatDateRangeLabel(DateRange{midnight, midnight + 86401}, zone()),
              QStringLiteral("May 10th, 2024 \u2013 May 11th, 2024"));
    EXPECT_EQ(formatDateRangeLabel(DateRange{midnight, localSecs(2024, 6, 1, 0)}, zone()),
              QStringLiteral("May 10th, 2024 \u2013 May 31st, 2024"));
}

TEST(DateRangeValue, EqualBoundsAreOneKey)
{
    const DateRange a{100, 200};
    const DateRange b{100, 200};
    const DateRange open{std::nullopt, 200};
    const DateRange zero{0, 200};
    EXPECT_EQ(a, b);
    // A missing start is not the same as a start at 0, and the two must stay separate keys.
    EXPECT_NE(open, zero);
    EXPECT_EQ(qHash(a), qHash(b));

    QHash<DateRange, int> qt;
    qt.insert(a, 1);
    qt.insert(b, 2);
    qt.insert(open, 3);
    qt.insert(zero, 4);
    // Four inserts make three entries, as b overwrites the value stored under a.
    EXPECT_EQ(qt.size(), 3);
    EXPECT_EQ(qt.value(DateRange{100, 200}), 2);

    std::unordered_map<DateRange, int> std;
    std[a] = 1;
    std[b] = 2;
    std[open] = 3;
    std[zero] = 4;
    EXPECT_EQ(std.size(), 3u);
    EXPECT_EQ(std.at(open), 3);
}

TEST(Display, CleanDeviceNameKeepsOneShortLine)
{
    // One character but two UTF-16 units, which matters for the length limit below.
    const QString pair = QString::fromUtf16(u"\U0001F600");
    // A run containing line breaks or control characters becomes one space, while plain blanks
    // inside the name stay. The limit is 64 UTF-16 units: 63 letters plus the pair make 65, so the
    // pair goes whole, but 62 plus the pair fit exactly. In the last case 60 + 3 blanks leave room
    // for one "m".
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"  Studio Mac ", "Studio Mac"},
        {"Studio\nMac", "Studio Mac"},
        {"Studio\r\n\tMac", "Studio Mac"},
        {QStringLiteral("a\x01\x1b[31mb"), "a [31mb"},
        {QString::fromUtf16(u"one\u2028two\u2029three\u0085four"), "one two three four"},
        {"\n\t\x7f", ""},
        {QString(64, 'n'), QString(64, 'n')},
        {QString(65, 'n'), QString(64, 'n')},
        {QString(63, 'n') + pair, QString(63, 'n')},
        {QString(62, 'n') + pair + "x", QString(62, 'n') + pair},
        {QString(60, 'n') + "   " + QString(10, 'm'), QString(60, 'n') + "   m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanDeviceName(c.in), c.out) << c.in.toStdString();
}
