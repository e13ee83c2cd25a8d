// Values between the program and the stored rows: conversion by declared type, with the refusals
// of the old engine, and the stored forms (Booleans -1/0, dates as ISO text).

#include "platform/db/engine_p.h"
#include "platform/db/sql.h"
#include "platform/runtime/dates.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cfloat>
#include <cmath>
#include <limits>

namespace db {

bool isIntegral(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

}  // namespace db

namespace db::detail {

namespace {

const QDate kSerialZero(1899, 12, 30);  // day 0 of the old engine's date numbers

// Never returns: raises error 3421 with the value cut to 40 characters plus "..." so that a long
// text does not swamp the message.
[[noreturn]] void failConversion(const FieldDef &f, const QVariant &v)
{
    QString shown = v.toString();
    if (shown.size() > 40)
        shown = shown.left(40) + QStringLiteral("...");
    fail(3421, QStringLiteral("Errore di conversione del tipo di dati: il valore '%1' non è valido per il campo '%2'.")
                   .arg(shown, f.name));
}

// Never returns: raises error 6 for a value that is a number but does not fit the field.
[[noreturn]] void failOverflow(const FieldDef &f, const QVariant &v)
{
    fail(6, QStringLiteral("Overflow: il valore %1 è fuori dall'intervallo ammesso dal campo '%2'.")
                .arg(v.toString(), f.name));
}


// Kinds of value read as text, through toString, by the callers below.
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray
        || v.typeId() == QMetaType::QChar;
}

// A number written as text: blanks around, optional sign, "." or "," as the decimal point, exponent.
bool parseNumber(const QString &text, double &out, bool &integral)
{
    // Groups: 1 the sign, 2 the whole digits, 3 the fraction digits, 4 the exponent; blanks are
    // allowed only at the ends.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?)(\\d*)(?:[.,](\\d*))?(?:[eE]([+-]?\\d+))?\\s*$"));
    const auto m = re.match(text);
    // Refuses a text with no digit before or after the point: "", "+", "," and "e5" all fail,
    // while ",5" and "7." pass.
    if (!m.hasMatch() || (m.capturedLength(2) == 0 && m.capturedLength(3) == 0))
        return false;
    QString norm = m.captured(1) + (m.capturedLength(2) ? m.captured(2) : QStringLiteral("0"));
    // "7." counts as integral, since its fraction group matched nothing.
    integral = m.capturedLength(3) == 0 && m.capturedLength(4) == 0;
    if (m.capturedLength(3))
        norm += u'.' + m.captured(3);
    if (m.capturedLength(4))
        norm += u'e' + m.captured(4);
    bool ok = false;
    out = norm.toDouble(&ok);
    return ok;
}

// Trimmed and lowercased first, so "  VERO " is true. A text that is neither word list but a
// number is true when nonzero: "0,0" is false and "2" is true. Anything else is refused.
bool parseBoolText(const QString &text, bool &out)
{
    const QString t = text.trimmed().toLower();
    if (t == u"true" || t == u"vero" || t == u"yes" || t == u"sì" || t == u"si" || t == u"on") {
        out = true;
        return true;
    }
    if (t == u"false" || t == u"falso" || t == u"no" || t == u"off") {
        out = false;
        return true;
    }
    double d;
    bool integral;
    if (parseNumber(t, d, integral)) {
        out = d != 0;
        return true;
    }
    return false;
}

// A midnight time gives the date alone ("yyyy-MM-dd"); any other time gives seconds, with
// milliseconds dropped.
QString isoText(const QDateTime &dt)
{
    if (dt.time() == QTime(0, 0))
        return dt.date().toString(Qt::ISODate);
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Texts the program writes into date fields: "dd/mm/yyyy" (day first) or ISO, with an optional time.
bool parseDateText(const QString &text, QDateTime &out)
{
    // Day first, separated by "/", "." or "-", with a year of two or four digits and an optional
    // time whose seconds may be left out.
    static const QRegularExpression dmy(QStringLiteral(
        "^\\s*(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{4}|\\d{2})(?:\\s+(\\d{1,2})[:.](\\d{2})(?:[:.](\\d{2}))?)?\\s*$"));
    // ISO form, with a blank or "T" before the time. The time groups hold the same numbers 4 to 6
    // as in the other pattern, so the time is read below by one path after either match.
    static const QRegularExpression ymd(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    int y, mo, d;
    QRegularExpressionMatch m = dmy.match(text);
    if (m.hasMatch()) {
        d = m.captured(1).toInt();
        mo = m.captured(2).toInt();
        // The captured length tells FullYear whether the year was written with two digits or four.
        y = vb::FullYear(m.captured(3).toInt(), int(m.capturedLength(3)));
    } else {
        m = ymd.match(text);
        if (!m.hasMatch())
            return false;
        y = m.captured(1).toInt();
        mo = m.captured(2).toInt();
        d = m.captured(3).toInt();
    }
    const QDate date(y, mo, d);
    // An impossible date such as 31/02 is refused, not carried into the next month.
    if (!date.isValid())
        return false;
    QTime time(0, 0);
    if (m.capturedLength(4)) {
        // Seconds left out capture an empty text, which toInt reads as 0. An hour such as 25 makes
        // the time invalid and is refused.
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (!time.isValid())
            return false;
    }
    out = QDateTime(date, time);
    return true;
}

// The old engine's dates run from 1/1/100 to 31/12/9999.
constexpr double kFirstSerial = -657434.0;
constexpr double kLastSerial = 2958465.999999;

bool serialInRange(double serial)
{
    // NaN and infinities fail the comparisons' intent through isfinite first. The fraction in
    // kLastSerial lets the last day keep a time up to just before midnight.
    return std::isfinite(serial) && serial >= kFirstSerial && serial <= kLastSerial;
}

QDateTime fromSerial(double serial)
{
    const double day = std::floor(serial);
    const double frac = std::fabs(serial - day);
    // The fraction of a day is rounded to whole milliseconds.
    return QDateTime(kSerialZero.addDays(qint64(day)), QTime(0, 0)).addMSecs(qint64(std::llround(frac * 86400000.0)));
}

QString numberText(double d)
{
    // Whole values below 1e15 are written without point or exponent (3.0 gives "3"); others use 15
    // significant digits (0.1 gives "0.1").
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

// A number or a text holding one, as a finite double; anything else is refused for the field.
double finiteNumber(const QVariant &v, const FieldDef &f)
{
    // A text that does not parse is a conversion error, while an infinite or NaN double is an
    // overflow.
    double d = 0;
    if (isIntegral(v) || isFloating(v)) {
        d = v.toDouble();
    } else if (isText(v)) {
        bool integral;
        if (!parseNumber(v.toString(), d, integral))
            failConversion(f, v);
    } else {
        failConversion(f, v);
    }
    if (!std::isfinite(d))
        failOverflow(f, v);
    return d;
}

// Stores a whole number within lo..hi. A Bool becomes -1 or 0, the stored Boolean form; it is
// tested before isIntegral, which does not count Bool.
QVariant toWhole(const QVariant &v, const FieldDef &f, qint64 lo, qint64 hi)
{
    qint64 n = 0;
    if (v.typeId() == QMetaType::Bool) {
        n = v.toBool() ? -1 : 0;
    } else if (isIntegral(v)) {
        // A ULongLong above hi would turn negative in toLongLong and slip past the check below, so
        // it is tested before the conversion.
        if (v.typeId() == QMetaType::ULongLong && v.toULongLong() > quint64(hi))
            failOverflow(f, v);
        n = v.toLongLong();
    } else {
        // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
        const double d = std::nearbyint(finiteNumber(v, f));  // half to even, as the old engine rounded
        // Checked while still a double, so the cast to qint64 below never gets a value it cannot
        // hold.
        if (d < double(lo) || d > double(hi))
            failOverflow(f, v);
        n = qint64(d);
    }
    if (n < lo || n > hi)
        failOverflow(f, v);
    return QVariant(qlonglong(n));
}

QVariant toReal(const QVariant &v, const FieldDef &f)
{
    double d = v.typeId() == QMetaType::Bool ? (v.toBool() ? -1 : 0) : finiteNumber(v, f);
    // A Single keeps only float precision: 0.1 is stored as the float nearest to it, widened back
    // to double. Beyond FLT_MAX it overflows rather than becoming an infinity.
    if (f.type == dbSingle) {
        if (std::fabs(d) > double(FLT_MAX))
            failOverflow(f, v);
        d = double(float(d));
    }
    return QVariant(d);
}

}  // namespace

QVariant toStorage(const QVariant &v, const FieldDef &f)
{
    // A missing value is stored as NULL, except for a Boolean, which stores 0 (false), matching
    // its NOT NULL DEFAULT 0 column.
    if (!v.isValid() || v.isNull())
        return f.type == dbBoolean ? QVariant(qlonglong(0)) : QVariant();
    switch (f.type) {
    // Bool as is; any number is true when nonzero; text through parseBoolText. The result is
    // stored as -1 or 0.
    case dbBoolean: {
        bool b = false;
        if (v.typeId() == QMetaType::Bool)
            b = v.toBool();
        else if (isIntegral(v) || isFloating(v))
            b = v.toDouble() != 0;
        else if (!isText(v) || !parseBoolText(v.toString(), b))
            failConversion(f, v);
        return QVariant(qlonglong(b ? -1 : 0));
    }
    case dbInteger:
        // 16-bit range; dbLong below uses the 32-bit one.
        return toWhole(v, f, -32768, 32767);
    case dbLong:
        return toWhole(v, f, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case dbSingle:
    case dbDouble:
        return toReal(v, f);
    case dbDate: {
        QDateTime dt;
        // A QDate is stored as its ISO date alone and never takes the date-time path.
        if (v.typeId() == QMetaType::QDate) {
            if (!v.toDate().isValid())
                failConversion(f, v);
            return QVariant(v.toDate().toString(Qt::ISODate));
        }
        if (v.typeId() == QMetaType::QDateTime) {
            dt = v.toDateTime();
            if (!dt.isValid())
                failConversion(f, v);
        } else if (isIntegral(v) || isFloating(v)) {
            // Numbers are serial days as the old engine counted them, refused outside its range.
            if (!serialInRange(v.toDouble()))
                failOverflow(f, v);
            dt = fromSerial(v.toDouble());
        } else if (!isText(v) || !parseDateText(v.toString(), dt)) {
            failConversion(f, v);
        }
        return QVariant(isoText(dt));
    }
    case dbText:
    case dbMemo: {
        QString s;
        // Booleans are written "True"/"False", doubles through numberText, and dates day first.
        // Integers and other convertible kinds go through toString.
        if (v.typeId() == QMetaType::Bool)
            s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else if (isFloating(v))
            s = numberText(v.toDouble());
        else if (v.typeId() == QMetaType::QDate)
            s = v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
        else if (v.typeId() == QMetaType::QDateTime)
            s = v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        else if (v.canConvert<QString>())
            s = v.toString();
        else
            failConversion(f, v);
        // A size of 0 or less means 255. Only dbText is limited; a Memo takes any length.
        const int max = f.size > 0 ? f.size : 255;
        if (f.type == dbText && s.size() > max)
            fail(3163, QStringLiteral("Il campo '%1' è troppo piccolo per accettare la quantità di dati "
                                      "che si è tentato di aggiungere (al massimo %2 caratteri).")
                           .arg(f.name)
                           .arg(max));
        return QVariant(s);
    }
    default:
        // a column of no declared type: stored as given
        if (v.typeId() == QMetaType::Bool)
            return QVariant(qlonglong(v.toBool() ? -1 : 0));
        if (isIntegral(v))
            return QVariant(v.toLongLong());
        if (isFloating(v))
            return QVariant(v.toDouble());
        // toDateTime gives a QDate a midnight time, so isoText writes the date alone.
        if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime)
            return QVariant(isoText(v.toDateTime()));
        if (v.typeId() == QMetaType::QByteArray)
            return v;
        return QVariant(v.toString());
    }
}

// Turns a stored value, as readColumn gives it, back into the program's form for the field's type.
// A number outside the type's range is returned unchanged, with *outOfRange set when given. A
// value of an unexpected form is returned as it is.
QVariant fromStorage(const QVariant &s, int type, bool *outOfRange)
{
    if (outOfRange)
        *outOfRange = false;
    const auto tooBig = [&] {
        if (outOfRange)
            *outOfRange = true;
        return s;
    };
    // SQL NULL reaches here as an invalid QVariant and stays one.
    if (!s.isValid())
        return QVariant();
    // Only these two kinds are numbers here, the ones readColumn makes for SQLite's integer and
    // float classes.
    const bool whole = s.typeId() == QMetaType::LongLong;
    const bool real = s.typeId() == QMetaType::Double;
    switch (type) {
    case dbBoolean:
        if (whole || real)
            return QVariant(s.toDouble() != 0);
        if (s.typeId() == QMetaType::QString) {
            bool b;
            if (parseBoolText(s.toString(), b))
                return QVariant(b);
        }
        return s;
    case dbInteger:
    case dbLong: {
        // never wrapped into another number: a value outside the field's range is an error
        const double lo = type == dbInteger ? -32768.0 : -2147483648.0;
        const double hi = type == dbInteger ? 32767.0 : 2147483647.0;
        if (whole) {
            const qlonglong n = s.toLongLong();
            if (double(n) < lo || double(n) > hi)
                return tooBig();
            return QVariant(int(n));
        }
        if (real) {
            const double d = s.toDouble();
            // A real is accepted within half a unit of the range. Only a whole real becomes an
            // int: 3.0 gives 3, while 3.7 is returned as the double it was.
            if (!std::isfinite(d) || d < lo - 0.5 || d > hi + 0.5)
                return tooBig();
            if (d == std::floor(d))
                return QVariant(int(d));
        }
        return s;
    }
    case dbSingle:
    case dbDouble:
        if (whole || real)
            return QVariant(s.toDouble());
        return s;
    case dbDate:
        if (s.typeId() == QMetaType::QString) {
            const QString t = s.toString();
            // A ten-character ISO date is read directly; other texts, with a time or day first, go
            // through parseDateText.
            if (t.size() == 10) {
                const QDate d = QDate::fromString(t, Qt::ISODate);
                if (d.isValid())
                    return QVariant(d);
            }
            QDateTime dt;
            if (parseDateText(t, dt))
                return dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
            return s;
        }
        if (whole || real) {
            if (!serialInRange(s.toDouble()))
                return tooBig();
            const QDateTime dt = fromSerial(s.toDouble());
            return dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
        }
        return s;
    case dbText:
    case dbMemo:
        if (whole)
            return QVariant(QString::number(s.toLongLong()));
        if (real)
            return QVariant(numberText(s.toDouble()));
        // A blob in a text column is read as UTF-8.
        if (s.typeId() == QMetaType::QByteArray)
            return QVariant(QString::fromUtf8(s.toByteArray()));
        return s;
    default:
        return s;
    }
}

// Converts through toStorage, then applies the zero-length rule. A null value becomes an invalid
// QVariant, not an empty QString, so it is not refused here.
QVariant storeValue(const QVariant &value, const StoreField &field)
{
    FieldDef f;
    f.name = field.name;
    f.type = field.type;
    f.size = field.size;
    f.allowZeroLength = field.allowZeroLength;
    const QVariant stored = toStorage(value, f);
    if ((f.type == dbText || f.type == dbMemo) && !f.allowZeroLength && stored.typeId() == QMetaType::QString
        && stored.toString().isEmpty())
        fail(3315, QStringLiteral("Il campo '%1' non può essere una stringa di lunghezza zero.").arg(f.name));
    return stored;
}

// Maps each SQLite storage class to the kinds fromStorage expects: integer to qlonglong, float to
// double, text to QString, blob to QByteArray; NULL to an invalid QVariant.
QVariant readColumn(sqlite3_stmt *s, int col)
{
    switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(s, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(s, col));
    case SQLITE_TEXT:
        // The byte count is taken after sqlite3_column_text, so it is the UTF-8 length of that
        // text.
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, col)),
                                          sqlite3_column_bytes(s, col)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(s, col)),
                                   sqlite3_column_bytes(s, col)));
    default:
        return QVariant();
    }
}

// Binds the forms toStorage produces. SQLITE_TRANSIENT makes SQLite copy the bytes, since the
// local QByteArray dies when this returns.
void bindStorage(sqlite3_stmt *s, int index, const QVariant &v)
{
    if (!v.isValid()) {
        sqlite3_bind_null(s, index);
    } else if (v.typeId() == QMetaType::LongLong) {
        sqlite3_bind_int64(s, index, v.toLongLong());
    } else if (v.typeId() == QMetaType::Double) {
        sqlite3_bind_double(s, index, v.toDouble());
    } else if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        sqlite3_bind_blob(s, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    } else {
        // Any other kind, QString above all, is bound as UTF-8 text.
        const QByteArray b = v.toString().toUtf8();
        sqlite3_bind_text(s, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
}

QString sqlTypeFor(const FieldDef &f)
{
    // Text and Memo columns compare with the program's own collation, kTextCollation.
    const QString coll = QStringLiteral(" COLLATE ") + QLatin1String(kTextCollation);
    switch (f.type) {
    case dbBoolean:
        return QStringLiteral("BOOLEAN NOT NULL DEFAULT 0");
    case dbInteger:
        return QStringLiteral("SMALLINT");
    case dbLong:
        return QStringLiteral("INTEGER");
    case dbSingle:
        return QStringLiteral("REAL");
    case dbDouble:
        return QStringLiteral("DOUBLE");
    case dbDate:
        return QStringLiteral("DATETIME");
    case dbText:
        return QStringLiteral("TEXT") + coll;
    case dbMemo:
        return QStringLiteral("LONGTEXT") + coll;
    default:
        fail(3001, QStringLiteral("Tipo di dati %1 non valido per il campo '%2'.").arg(f.type).arg(f.name));
    }
}

// Tables made without this layer: the type is read off the declared SQL type.
FieldDef fieldFromDeclType(const QString &name, const QString &declType, bool integerKey)
{
    // The order of the tests matters: SMALLINT is matched before the plain "INT" test, so "BIGINT"
    // and "TINYINT" become Long while "SMALLINT" becomes Integer. "VARCHAR(30)" becomes Text of
    // size 30, and an empty declared type becomes Memo.
    const QString t = declType.toUpper();
    int type;
    if (t.contains(u"BOOL") || t == u"BIT")
        type = dbBoolean;
    else if (t.contains(u"SMALLINT") || t.contains(u"SHORT"))
        type = dbInteger;
    else if (t.contains(u"INT"))
        type = dbLong;
    else if (t.contains(u"DATE") || t.contains(u"TIME"))
        type = dbDate;
    else if (t.contains(u"DOUB") || t.contains(u"FLOA") || t.contains(u"REAL") || t.contains(u"NUM")
             || t.contains(u"DEC"))
        type = dbDouble;
    else if (t.contains(u"LONGTEXT") || t.contains(u"MEMO") || t.contains(u"CLOB") || t.isEmpty())
        type = dbMemo;
    else
        type = dbText;
    FieldDef f = createField(name, type);
    if (type == dbText) {
        // A size written in parentheses is clamped to 1..255.
        static const QRegularExpression sizeRe(QStringLiteral("\\((\\d+)\\)"));
        const auto m = sizeRe.match(t);
        if (m.hasMatch())
            f.size = qBound(1, m.captured(1).toInt(), 255);
    }
    f.allowZeroLength = type == dbText || type == dbMemo;
    // Only a column the caller marks as the integer key counts as auto-incrementing.
    f.autoIncrement = integerKey;
    return f;
}

}  // namespace db::detail

namespace db {

// Sizes are the bytes each type takes. A Text size is clamped to 255, with 255 also the default
// for 0 or less; a Memo has no size. An unknown type raises 3001.
FieldDef createField(const QString &name, int type, int size)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    switch (type) {
    case dbBoolean: f.size = 1; break;
    case dbInteger: f.size = 2; break;
    case dbLong: f.size = 4; break;
    case dbSingle: f.size = 4; break;
    case dbDouble: f.size = 8; break;
    case dbDate: f.size = 8; break;
    case dbText: f.size = size > 0 ? qMin(size, 255) : 255; break;
    case dbMemo: f.size = 0; break;
    default:
        detail::fail(3001, QStringLiteral("Tipo di dati %1 non valido per il campo '%2'.").arg(type).arg(name));
    }
    return f;
}

}  // namespace db
