/*
 * Writes and strictly reads day-first "dd/mm/yyyy" dates, and builds the general date text of
 * labels on top of FormatDMY. ParseDMY walks the trimmed text once: readDigits moves a shared
 * index, so each field's check also looks at the separator right after it. FullYear,
 * DateDiffMonths, Today and Now are plain arithmetic or clock reads; Now drops the milliseconds so
 * that its times compare to the second.
 */
#include "platform/runtime/dates.h"

#include "platform/runtime/vb.h"

namespace vb {

QString FormatDMY(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

namespace {
// Reads minDigits..maxDigits ASCII digits at i; -1 when there are too few.
int readDigits(const QString &s, qsizetype &i, int minDigits, int maxDigits)
{
    int value = 0;
    int count = 0;
    // Stops after maxDigits even when more digits follow: "123/4/2020" reads day 12, then fails
    // because '3' is not the '/' expected.
    while (i < s.size() && count < maxDigits && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')) {
        value = value * 10 + (s[i].unicode() - u'0');
        ++i;
        ++count;
    }
    return count >= minDigits ? value : -1;
}
}  // namespace

bool ParseDMY(const QString &text, QDate &date)
{
    const QString s = Trim(text);
    qsizetype i = 0;
    const int day = readDigits(s, i, 1, 2);
    if (day < 0 || i >= s.size() || s[i++] != QLatin1Char('/'))
        return false;
    const int month = readDigits(s, i, 1, 2);
    if (month < 0 || i >= s.size() || s[i++] != QLatin1Char('/'))
        return false;
    const int year = readDigits(s, i, 4, 4);
    // Four digits are required, but "0099" still reads as 99 and is refused by the year < 100
    // test; i != s.size() refuses any text after the year.
    if (year < 100 || i != s.size())
        return false;
    // QDate checks the day against the month, so 31/02/2020 is refused here and the caller's date
    // is left as it was.
    const QDate parsed(year, month, day);
    if (!parsed.isValid())
        return false;
    date = parsed;
    return true;
}

int FullYear(int year, int digits)
{
    if (digits > 2)
        return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

bool IsDateDMY(const QString &text)
{
    QDate ignored;
    return ParseDMY(text, ignored);
}

QString GeneralDate(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    if (!d.isValid())
        return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : QString();
    // At exactly midnight only the date is shown, so a date-only value prints without " 00:00:00".
    if (!t.isValid() || t == QTime(0, 0))
        return FormatDMY(d);
    return FormatDMY(d) + QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss"));
}

QString GeneralDate(const QDate &date) { return FormatDMY(date); }

int DateDiffMonths(const QDate &a, const QDate &b)
{
    // Only months count, not days: 31/01/2020 to 01/02/2020 gives 1, and 01/01 to 31/01 gives 0.
    return (b.year() - a.year()) * 12 + b.month() - a.month();
}

QDate Today() { return QDate::currentDate(); }

QDateTime Now()
{
    QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    return now;
}

}  // namespace vb
