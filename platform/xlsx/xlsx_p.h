#pragma once
// Pieces shared by the workbook model, its writer and its reader; not for use outside them.
#include <QString>
#include <QVariant>

namespace xl::detail {

// Formats given to dates written without a number format of their own.
inline const QString DateFormat = QStringLiteral("dd/mm/yyyy");
inline const QString DateTimeFormat = QStringLiteral("dd/mm/yyyy hh:mm");
inline const QString TimeFormat = QStringLiteral("hh:mm:ss");

// Day numbers of the spreadsheet: 1 = 1 January 1900 (1 January 1904 in workbooks of the 1904 system),
// the fraction being the time of day.
double toSerial(const QVariant &dateValue);
enum class DateKind { None, Date, DateTime, Time };
QVariant fromSerial(double serial, DateKind kind, bool date1904);

// How a number format shows numbers: as dates, times, both, or not as dates at all.
DateKind dateKindOf(const QString &numberFormat);
// The text of a built-in number format id (empty when the id is not built in).
QString builtinNumberFormat(int id);

// Roughly the text a cell shows, for fitting column widths.
QString displayText(const QVariant &value, const QString &numberFormat);
// The width, in characters, a cell's value needs in a fitted column (0: none).
double cellWidth(const QVariant &value, const Style &style);

// Reads back a package just written, part by part: false when it does not open as a ZIP package, when a
// part does not read whole (its length, its checksum), or when an XML part is cut short or has lost
// bytes on its way (its tags do not close in order, its root element is not closed at its end).
bool packageIsWhole(const QString &path);

} // namespace xl::detail
