/*
 * Checks the runtime's number and text functions against the results the tests require.
 * Number-to-text conversion puts a leading space before non-negative values, and text-to-number
 * reading takes the longest numeric prefix of its input. Positions in text are counted from one,
 * and bad arguments raise numbered errors that errorNumberOf reads back. Case changes apply only
 * to letters that have a partner in Windows-1252.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/vb.h"
#include "tests/common/testutil.h"

using namespace vb;

using testutil::errorNumberOf;

TEST(Numbers, StrWritesTheSettingsFilesForm)
{
    // Expected texts use 15 significant digits, so 0.1 + 0.2 prints as 0.3. The value
    // 123456789012345 (15 digits) stays plain, while 1e15 (16 digits) and 1e-5 switch to exponent
    // form with a signed two-digit exponent. Negative zero prints as zero.
    const struct { double v; const char *text; } cases[] = {
        {2000, " 2000"}, {-5, "-5"}, {1.5, " 1.5"}, {0.5, " 0.5"}, {-0.5, "-0.5"},
        {0, " 0"}, {-0.0, " 0"}, {0.1 + 0.2, " 0.3"}, {1.0 / 3, " 0.333333333333333"},
        {123456789012345.0, " 123456789012345"}, {1e15, " 1E+15"}, {0.0001, " 0.0001"},
        {1e-5, " 1E-05"}, {-1234.25, "-1234.25"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Str(c.v), QString::fromUtf8(c.text)) << c.v;
    EXPECT_EQ(Str(2000), " 2000");
    EXPECT_EQ(Str(-5), "-5");
    // A 64-bit integer outside the 32-bit range still gets the leading space.
    EXPECT_EQ(Str(qint64(3000000000)), " 3000000000");
    EXPECT_EQ(Str(1.1f), " 1.1");
    // CStrNum writes no leading space.
    EXPECT_EQ(CStrNum(1), "1");
    EXPECT_EQ(CStrNum(0.5), "0.5");
    EXPECT_EQ(CStrNum(-2.0), "-2");
}

TEST(Numbers, ValReadsTheNumberATextBeginsWith)
{
    // Reading stops at the first character that cannot continue a number. For example, "1.2.3"
    // stops at the second dot, and "1e" drops the bare exponent mark. An underflowing "1e-999"
    // reads as 0.
    const struct { const char *text; double v; } cases[] = {
        {"12ab", 12}, {"abc", 0}, {"", 0}, {"  -3.5x", -3.5}, {"\t7", 7}, {"1.2.3", 1.2},
        {" 1.5e2", 150}, {"1e", 1}, {"2E-1x", 0.2}, {"+4", 4}, {".5", 0.5}, {"-.5", -0.5},
        {"5.", 5}, {"-", 0}, {".", 0}, {" 2000", 2000}, {"1 2", 1}, {"1e-999", 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(Val(QString::fromUtf8(c.text)), c.v) << c.text;
    // Each value must read back exactly from its own Str form.
    for (double v : {2000.0, -5.0, 0.5, 1e15, 1e-5, 123.456})
        EXPECT_DOUBLE_EQ(Val(Str(v)), v);
    // Unlike underflow, an exponent too large for a double raises overflow.
    EXPECT_EQ(errorNumberOf([] { Val("1e999"); }), ErrOverflow);
}

TEST(Numbers, IsNumericAndConversions)
{
    for (const char *yes : {"12", " -1.5 ", "1e3", ".5", "+7"})
        EXPECT_TRUE(IsNumeric(yes)) << yes;
    for (const char *no : {"", " ", "12ab", "-", ".", "1 2", "e5"})
        EXPECT_FALSE(IsNumeric(no)) << no;
    EXPECT_EQ(CInt(QStringLiteral(" 12")), 12);
    EXPECT_EQ(errorNumberOf([] { CInt(QStringLiteral("abc")); }), ErrTypeMismatch);
    EXPECT_EQ(CLng(QStringLiteral("70000")), 70000);
}

TEST(Numbers, RoundingHalfToEven)
{
    // The last value is 2^52 - 0.5, which a double holds exactly. It lies halfway between two
    // integers and rounds to the even one, 2^52.
    const struct { double v; qint64 r; } cases[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {-0.5, 0},
        {2.4999999, 2}, {2.5000001, 3}, {-0.4, 0}, {-2.6, -3}, {7, 7}, {4503599627370495.5, 4503599627370496},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;
    // NaN has no integer value and is reported as overflow.
    EXPECT_EQ(errorNumberOf([] { RoundHalfEven(NAN); }), ErrOverflow);
}

TEST(Numbers, CIntAndCLngOverflowOutsideTheirRange)
{
    // Rounding is half-to-even before the range check. So -32768.5 becomes -32768 and fits, while
    // 32767.5 becomes 32768 and overflows.
    EXPECT_EQ(CInt(32767.4), 32767);
    EXPECT_EQ(CInt(-32768.5), -32768);
    EXPECT_EQ(errorNumberOf([] { CInt(32767.5); }), ErrOverflow);
    EXPECT_EQ(errorNumberOf([] { CInt(-32769.0); }), ErrOverflow);
    EXPECT_EQ(CLng(2147483647.0), 2147483647);
    EXPECT_EQ(errorNumberOf([] { CLng(2147483647.5); }), ErrOverflow);
    try {
        CInt(40000.0);
        FAIL();
    } catch (const VbError &e) {
        EXPECT_EQ(e.description(), "Overflow");
    }
}

TEST(Text, PositionsAreOneBased)
{
    EXPECT_EQ(Mid("Hello", 2, 3), "ell");
    EXPECT_EQ(Mid("Hello", 4), "lo");
    // A length past the end is clipped, and a start past the end gives empty text.
    EXPECT_EQ(Mid("Hello", 4, 99), "lo");
    EXPECT_EQ(Mid("Hello", 9), "");
    EXPECT_EQ(Mid("Hello", 2, 0), "");
    EXPECT_EQ(Left("abc", 5), "abc");
    EXPECT_EQ(Left("abc", 0), "");
    EXPECT_EQ(Right("3-12-ROMA", 5), "-ROMA");
    EXPECT_EQ(Right("abc", 9), "abc");
    EXPECT_EQ(Len(QStringLiteral("città")), 5);
    // Start position 0 and negative lengths are invalid, not clipped.
    EXPECT_EQ(errorNumberOf([] { Mid("Hello", 0); }), ErrInvalidCall);
    EXPECT_EQ(errorNumberOf([] { Mid("Hello", 1, -1); }), ErrInvalidCall);
    EXPECT_EQ(errorNumberOf([] { Left("abc", -1); }), ErrInvalidCall);
    EXPECT_EQ(errorNumberOf([] { Right("abc", -1); }), ErrInvalidCall);
}

TEST(Text, InStr)
{
    EXPECT_EQ(InStr("abcabc", "c"), 3);
    EXPECT_EQ(InStr(4, "abcabc", "c"), 6);
    EXPECT_EQ(InStr(7, "abcabc", "c"), 0);
    EXPECT_EQ(InStr("1-ABC", "-ABC"), 2);
    // The default comparison is case-sensitive. Compare::Text ignores case.
    EXPECT_EQ(InStr("abc", "C"), 0);
    EXPECT_EQ(InStr(1, "abc", "C", Compare::Text), 3);
    // An empty search text is found at the start position, except in an empty text, which gives 0.
    EXPECT_EQ(InStr("abc", ""), 1);
    EXPECT_EQ(InStr(3, "abc", ""), 3);
    EXPECT_EQ(InStr("", "a"), 0);
    EXPECT_EQ(InStr("", ""), 0);
    EXPECT_EQ(errorNumberOf([] { InStr(0, "abc", "a"); }), ErrInvalidCall);
}

TEST(Text, TrimAndRepeat)
{
    // Only spaces are trimmed; tabs stay.
    EXPECT_EQ(LTrim("  a\t "), "a\t ");
    EXPECT_EQ(RTrim("  a\t "), "  a\t");
    EXPECT_EQ(Trim(" \ta\t "), "\ta\t");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(String(3, QChar(u'x')), "xxx");
    // Only the first character of a string argument repeats, and empty text is invalid.
    EXPECT_EQ(String(2, QStringLiteral("yz")), "yy");
    EXPECT_EQ(errorNumberOf([] { String(-1, QChar(u' ')); }), ErrInvalidCall);
    EXPECT_EQ(errorNumberOf([] { String(2, QString()); }), ErrInvalidCall);
}

TEST(Text, CaseStaysWithinWindows1252)
{
    // Greek letters, ı, ş, ß and µ pass through unchanged.
    const struct { const char *in, *upper; } up[] = {
        {"abcxyz", "ABCXYZ"}, {"àèéìòù", "ÀÈÉÌÒÙ"}, {"œšž", "ŒŠŽ"}, {"ßµÿ", "ßµÿ"},
        {"ä÷ø", "Ä÷Ø"}, {"αβ ı ş", "αβ ı ş"}, {"città di forlì", "CITTÀ DI FORLÌ"}, {"", ""},
    };
    for (const auto &c : up)
        EXPECT_EQ(UCase(QString::fromUtf8(c.in)), QString::fromUtf8(c.upper)) << c.in;
    EXPECT_EQ(LCase(QString::fromUtf8("ÀÉŒŠŽŸ×Q")), QString::fromUtf8("àéœšžÿ×q"));
    EXPECT_EQ(LCase(QString::fromUtf8("ΑΒ")), QString::fromUtf8("ΑΒ"));
}
