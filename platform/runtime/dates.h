#pragma once
// Dates as the program writes and reads them: day first, "dd/mm/yyyy".
#include <QDate>
#include <QDateTime>
#include <QString>

namespace vb {

// "dd/mm/yyyy"; the empty text for an invalid date.
QString FormatDMY(const QDate &date);
// Strict day-first reading of "d/m/yyyy" (1-2 digit day and month, 4-digit year, blanks around
// allowed); false, and date untouched, for anything else or a day the month lacks (31/02/2020).
bool ParseDMY(const QString &text, QDate &date);
// A year as written: with two digits (digits <= 2) 00-29 are the 2000s and 30-99 the 1900s, as the
// old engine read "15/06/26"; with more digits the year as it stands.
int FullYear(int year, int digits);
// True when ParseDMY accepts the text.
bool IsDateDMY(const QString &text);
// The general date format of labels: "dd/mm/yyyy hh:mm:ss", the date alone at midnight,
// the time alone when there is no date.
QString GeneralDate(const QDateTime &when);
// The general date format of a date alone: "dd/mm/yyyy".
QString GeneralDate(const QDate &date);
// datediff("m", a, b): month boundaries crossed from a to b, (b.year - a.year) * 12 + b.month - a.month.
int DateDiffMonths(const QDate &a, const QDate &b);
// Today's date.
QDate Today();
// Now, to the second.
QDateTime Now();

}  // namespace vb
