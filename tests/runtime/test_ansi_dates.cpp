/*
 * Checks the conversion between text and single bytes, and the day/month/year date helpers.
 * FromAnsi and ToAnsi must map all 256 bytes back to themselves, and Asc and Chr must agree with
 * that mapping. Date reading must accept only whole d/m/yyyy dates and leave its output untouched
 * when it refuses one.
 */
#include <gtest/gtest.h>

#include "platform/runtime/ansi.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/vb.h"

using namespace vb;

TEST(Ansi, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromAnsi(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToAnsi(text), all);
    for (int b = 0; b < 256; ++b) {
        EXPECT_TRUE(isAnsi(text[b])) << b;
        EXPECT_EQ(Asc(Chr(b)), b);
    }
}

TEST(Ansi, TheCodePagesOwnCharacters)
{
    // Bytes 0x81 and 0x9D come back as the control characters of the same value, and the others as
    // the listed characters; AnsiCode must give the byte back for each one.
    const struct { int code; char16_t ch; } cases[] = {
        {0x80, u'€'}, {0x85, u'…'}, {0x8A, u'Š'}, {0x8C, u'Œ'}, {0x92, u'’'}, {0x96, u'–'},
        {0x99, u'™'}, {0x9C, u'œ'}, {0x9F, u'Ÿ'}, {0x81, 0x0081}, {0x9D, 0x009D}, {0xE0, u'à'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Chr(c.code), QString(QChar(c.ch))) << c.code;
        EXPECT_EQ(AnsiCode(QChar(c.ch)), c.code) << c.code;
    }
    EXPECT_EQ(Chr(133), QString::fromUtf8("…"));
    EXPECT_EQ(Chr(7), QString(QChar(7)));
    EXPECT_FALSE(isAnsi(QChar(0x0080)));  // byte 0x80 is the euro sign
    EXPECT_FALSE(isAnsi(QChar(u'α')));
    // Each character with no byte becomes one "?". The emoji, which is two UTF-16 units, also
    // yields a single "?", so four characters give four bytes.
    EXPECT_EQ(ToAnsi(QString::fromUtf8("€α😀b")), QByteArray("\x80??b"));
}

TEST(Ansi, AscAndChrErrors)
{
    EXPECT_EQ(Asc("A"), 65);
    EXPECT_EQ(Asc(QString::fromUtf8("€uro")), 128);
    EXPECT_EQ(Asc(QString::fromUtf8("é")), 233);
    EXPECT_EQ(Asc(QString::fromUtf8("α")), 63);
    // The unary plus turns each lambda without captures into a plain function pointer, so the
    // three can share one initializer list. An empty string and codes outside 0..255 must each
    // raise ErrInvalidCall.
    for (auto f : {+[] { Asc(QString()); }, +[] { Chr(256); }, +[] { Chr(-1); }}) {
        try {
            f();
            ADD_FAILURE();
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), ErrInvalidCall);
            EXPECT_FALSE(e.description().isEmpty());
        }
    }
}

TEST(Dates, DayFirstFormatAndStrictReading)
{
    EXPECT_EQ(FormatDMY(QDate(2026, 6, 5)), "05/06/2026");
    EXPECT_EQ(FormatDMY(QDate()), "");
    const struct { const char *text; QDate date; } good[] = {
        {"05/06/2026", QDate(2026, 6, 5)}, {"5/6/2026", QDate(2026, 6, 5)},
        {"29/02/2020", QDate(2020, 2, 29)}, {" 01/01/2020 ", QDate(2020, 1, 1)},
        {"31/12/1899", QDate(1899, 12, 31)},
    };
    for (const auto &c : good) {
        QDate d;
        EXPECT_TRUE(ParseDMY(c.text, d)) << c.text;
        EXPECT_EQ(d, c.date) << c.text;
    }
    // Impossible days, two- or five-digit years, a three-digit day, other separators, trailing
    // text, an inner blank and year 0 are refused; blanks around the whole text are not.
    for (const char *bad : {"31/02/2020", "29/02/2021", "13/13/2020", "0/1/2020", "1/1/20", "01-01-2020",
                            "", "1/1/2020x", "001/01/2020", "01/01/20201", "1/1/ 2020", "2020/01/01",
                            "12/05/0000"}) {
        QDate d(2000, 1, 1);
        EXPECT_FALSE(ParseDMY(bad, d)) << bad;
        EXPECT_EQ(d, QDate(2000, 1, 1)) << bad;
        EXPECT_FALSE(IsDateDMY(bad)) << bad;
    }
}

TEST(Dates, GeneralDateAndMonthDifference)
{
    EXPECT_EQ(GeneralDate(QDateTime(QDate(2026, 6, 15), QTime(0, 0))), "15/06/2026");
    EXPECT_EQ(GeneralDate(QDateTime(QDate(2026, 6, 15), QTime(8, 5, 9))), "15/06/2026 08:05:09");
    EXPECT_EQ(GeneralDate(QDate(2026, 6, 15)), "15/06/2026");
    // Months are counted as calendar-month boundaries crossed, not whole months elapsed: 31 Jan to
    // 1 Feb gives 1, while 1 Jan to 31 Jan gives 0. March 2020 to June 2026 is 6 × 12 + 3 = 75,
    // and an earlier second date gives a negative count.
    const struct { QDate a, b; int months; } cases[] = {
        {QDate(2026, 1, 31), QDate(2026, 2, 1), 1},
        {QDate(2026, 1, 1), QDate(2026, 1, 31), 0},
        {QDate(2025, 12, 15), QDate(2026, 1, 15), 1},
        {QDate(2026, 6, 15), QDate(2026, 3, 15), -3},
        {QDate(2020, 3, 1), QDate(2026, 6, 15), 75},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateDiffMonths(c.a, c.b), c.months) << FormatDMY(c.a).toStdString() << " " << FormatDMY(c.b).toStdString();
    // Now is cut to whole seconds.
    EXPECT_EQ(Now().time().msec(), 0);
}
