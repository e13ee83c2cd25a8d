/*
 * Implements the runtime helpers: error raising, number to text and back, half-even rounding with
 * range checks, 1-based text functions and letter-case mapping. Every failure goes through Raise,
 * which throws VbError carrying ErrorText's description. Val, IsNumeric and CDbl share scanNumber,
 * which copies the accepted characters into a byte buffer that parseScanned hands to
 * std::from_chars. Str and CStrNum share numberText, and Str adds withSignBlank's leading blank.
 */
#include "platform/runtime/vb.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vb {

QString ErrorText(int number)
{
    switch (number) {
    case ErrInvalidCall: return QStringLiteral("Chiamata di routine o argomento non validi");
    case ErrOverflow: return QStringLiteral("Overflow");
    case ErrTypeMismatch: return QStringLiteral("Tipo non corrispondente");
    case ErrFileNotFound: return QStringLiteral("Impossibile trovare il file");
    case ErrFileExists: return QStringLiteral("File già esistente");
    case ErrPermissionDenied: return QStringLiteral("Permesso negato");
    case ErrPathFileAccess: return QStringLiteral("Errore di accesso al percorso/file");
    case ErrPathNotFound: return QStringLiteral("Impossibile trovare il percorso");
    // Any number not listed, 0 included, gets the generic application-defined description.
    default: return QStringLiteral("Errore definito dall'applicazione o dall'oggetto");
    }
}

void Raise(int number)
{
    throw VbError(ErrorText(number), number);
}

// ---- Numbers ----------------------------------------------------------------------------------

namespace {

// Up to `digits` significant digits, "." decimal, exponent written "E+15" / "E-05" as the old
// runtime did; independent of the system locale.
QString numberText(double value, int digits)
{
    // Comparing equal to 0.0 also catches -0.0, and assigning a positive zero keeps to_chars from
    // writing "-0".
    if (value == 0.0)
        value = 0.0;  // no "-0"
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Inf") : QStringLiteral("-Inf");
    char buf[64];
    // General format with a precision picks fixed or scientific notation; e.g. 1e15 at 15 digits
    // gives "1e+15", turned into "1E+15" below, while 0.5 stays "0.5".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e >= 0)
        text[e] = QLatin1Char('E');
    return text;
}

QString withSignBlank(QString text)
{
    // Non-negative values get a blank where a minus would stand, so " 2000" and "-5" line up.
    if (!text.startsWith(QLatin1Char('-')))
        text.prepend(QLatin1Char(' '));
    return text;
}

// Scans the number a text begins with from position i (after the blanks); answers the end of the
// digits read and whether any digit was seen.
qsizetype scanNumber(const QString &s, qsizetype i, QByteArray &out, bool &sawDigit)
{
    const qsizetype n = s.size();
    sawDigit = false;
    // A '+' is consumed but not copied; only a '-' reaches the buffer.
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        if (s[i] == QLatin1Char('-'))
            out.append('-');
        ++i;
    }
    bool sawPoint = false;
    // Only the first '.' is taken; a second one ends the number, so "1.2.3" reads as 1.2.
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            out.append(char(c));
            sawDigit = true;
        } else if (c == u'.' && !sawPoint) {
            out.append('.');
            sawPoint = true;
        } else {
            break;
        }
    }
    // An exponent is looked at only after a digit, and it is copied into out only when at least
    // one exponent digit follows; otherwise i stays before the 'e', so "12e" and "12e+" read as
    // 12.
    if (sawDigit && i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        QByteArray exp("e");
        if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) {
            exp.append(char(s[j].unicode()));
            ++j;
        }
        const qsizetype digitsFrom = j;
        while (j < n && s[j] >= QLatin1Char('0') && s[j] <= QLatin1Char('9')) {
            exp.append(char(s[j].unicode()));
            ++j;
        }
        if (j > digitsFrom) {
            out.append(exp);
            i = j;
        }
    }
    return i;
}

double parseScanned(const QByteArray &digits)
{
    QByteArray text = digits;
    // A trailing point is dropped and a leading one gets a 0 before it, so "5." parses as "5" and
    // "-.5" as "-0.5".
    if (text.endsWith('.'))
        text.chop(1);
    if (text.startsWith('.') || text.startsWith("-."))
        text.insert(text.indexOf('.'), '0');
    double v = 0;
    const auto res = std::from_chars(text.constData(), text.constData() + text.size(), v);
    // Out of range with a negative exponent is underflow, answered as 0; any other out-of-range
    // text, such as "1e999", raises ErrOverflow.
    if (res.ec == std::errc::result_out_of_range) {
        if (text.contains("e-"))
            return 0;  // too small to tell from zero
        Raise(ErrOverflow);
    }
    if (res.ec != std::errc())
        return 0;
    // Any other parse failure answers 0 above; here -0.0 is turned into 0.0.
    return v == 0.0 ? 0.0 : v;
}

bool isBlank(QChar c)
{
    // Spaces, tabs, line feeds and carriage returns count as blanks for Val and IsNumeric, while
    // the Trim functions remove spaces only.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

}  // namespace

// A Double writes 15 significant digits, a Single 7; CStrNum is the Double form without the
// leading blank.
QString Str(double value) { return withSignBlank(numberText(value, 15)); }
QString Str(float value) { return withSignBlank(numberText(double(value), 7)); }
QString StrInt(qint64 value) { return withSignBlank(QString::number(value)); }
QString CStrNum(double value) { return numberText(value, 15); }

double Val(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    QByteArray digits;
    bool sawDigit = false;
    // The end position is not needed: Val reads a prefix and ignores what follows, so "12ab" gives
    // 12 and "abc" 0.
    scanNumber(text, i, digits, sawDigit);
    return sawDigit ? parseScanned(digits) : 0.0;
}

bool IsNumeric(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    QByteArray digits;
    bool sawDigit = false;
    i = scanNumber(text, i, digits, sawDigit);
    if (!sawDigit)
        return false;
    // After the number only blanks may follow: "12 " is numeric, "12ab" and "1 2" are not.
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i == text.size();
}

double CDbl(const QString &text)
{
    // The check comes first, so "12ab" raises ErrTypeMismatch instead of giving Val's 12.
    if (!IsNumeric(text))
        Raise(ErrTypeMismatch);
    return Val(text);
}

qint64 RoundHalfEven(double value)
{
    // 9.2e18 stays below the 64-bit limit of about 9.22e18, so the cast at the end cannot
    // overflow.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        Raise(ErrOverflow);
    double whole = std::floor(value);
    const double fraction = value - whole;  // exact for every double in range
    // fmod tells an odd whole part from an even one: 2.5 has whole 2, even, and stays 2; 3.5 has
    // whole 3, odd, and becomes 4; -2.5 has whole -3, odd, and becomes -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<qint64>(whole);
}

int CInt(double value)
{
    const qint64 v = RoundHalfEven(value);
    // The range is checked after rounding, so 32767.5 rounds to 32768 and raises ErrOverflow while
    // 32767.4 gives 32767.
    if (v < -32768 || v > 32767)
        Raise(ErrOverflow);
    return int(v);
}

int CInt(const QString &text) { return CInt(CDbl(text)); }

qint32 CLng(double value)
{
    const qint64 v = RoundHalfEven(value);
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        Raise(ErrOverflow);
    return qint32(v);
}

qint32 CLng(const QString &text) { return CLng(CDbl(text)); }

// ---- Text -------------------------------------------------------------------------------------

QString Mid(const QString &s, qsizetype start)
{
    if (start < 1)
        Raise(ErrInvalidCall);
    // The start is 1-based; a start past the end is no error and answers an empty text.
    return start > s.size() ? QString() : s.mid(start - 1);
}

QString Mid(const QString &s, qsizetype start, qsizetype length)
{
    if (start < 1 || length < 0)
        Raise(ErrInvalidCall);
    return start > s.size() ? QString() : s.mid(start - 1, length);
}

QString Left(const QString &s, qsizetype n)
{
    if (n < 0)
        Raise(ErrInvalidCall);
    return s.left(n);
}

QString Right(const QString &s, qsizetype n)
{
    if (n < 0)
        Raise(ErrInvalidCall);
    return s.right(n);
}

qsizetype InStr(const QString &s, const QString &find) { return InStr(1, s, find); }

qsizetype InStr(qsizetype start, const QString &s, const QString &find, Compare compare)
{
    if (start < 1)
        Raise(ErrInvalidCall);
    // An empty s answers 0 even for an empty find, and a start beyond the text answers 0 before
    // the empty-find case is reached.
    if (s.isEmpty() || start > s.size())
        return 0;
    if (find.isEmpty())
        return start;
    const qsizetype at = s.indexOf(find, start - 1,
                                   compare == Compare::Text ? Qt::CaseInsensitive : Qt::CaseSensitive);
    // indexOf answers -1 when absent, so adding 1 gives 0 for not found and turns the 0-based
    // index into a 1-based position.
    return at + 1;
}

QString LTrim(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    return s.mid(i);
}

QString RTrim(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == QLatin1Char(' '))
        --n;
    return s.left(n);
}

QString Trim(const QString &s) { return LTrim(RTrim(s)); }

QString String(qsizetype n, QChar ch)
{
    if (n < 0)
        Raise(ErrInvalidCall);
    return QString(n, ch);
}

QString String(qsizetype n, const QString &ch)
{
    if (ch.isEmpty())
        Raise(ErrInvalidCall);
    // Only the first UTF-16 unit of ch is repeated, and String(n, QChar) still rejects n < 0.
    return String(n, ch.front());
}

QChar UCaseChar(QChar c)
{
    const char16_t u = c.unicode();
    // ASCII letters and the Latin-1 letters à..þ differ from their capitals by 0x20; e.g. é (0xE9)
    // becomes É (0xC9).
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') ? QChar(char16_t(u - 0x20)) : c;
    if (u <= 0xFF)  // à..þ but ÷; ß, µ and ÿ have no capital in the code page's sense
        return (u >= 0xE0 && u <= 0xFE && u != 0xF7) ? QChar(char16_t(u - 0x20)) : c;
    switch (u) {
    case 0x0153: return QChar(char16_t(0x0152));  // œ → Œ
    case 0x0161: return QChar(char16_t(0x0160));  // š → Š
    case 0x017E: return QChar(char16_t(0x017D));  // ž → Ž
    default: return c;
    }
}

QChar LCaseChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 0x20)) : c;
    if (u <= 0xFF)
        return (u >= 0xC0 && u <= 0xDE && u != 0xD7) ? QChar(char16_t(u + 0x20)) : c;
    switch (u) {
    case 0x0152: return QChar(char16_t(0x0153));
    case 0x0160: return QChar(char16_t(0x0161));
    case 0x017D: return QChar(char16_t(0x017E));
    case 0x0178: return QChar(char16_t(0x00FF));  // Ÿ → ÿ
    default: return c;
    }
}

namespace {
template <class F>
QString mapChars(const QString &s, F map)
{
    const QChar *p = s.constData();
    const qsizetype n = s.size();
    // The scan stops at the first character the map changes; only then is a copy made and the rest
    // mapped in place, so a text with nothing to change comes back as s itself.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar m = map(p[i]);
        if (m != p[i]) {  // copy only when something changes
            QString out = s;
            QChar *q = out.data();
            q[i] = m;
            for (qsizetype j = i + 1; j < n; ++j)
                q[j] = map(q[j]);
            return out;
        }
    }
    return s;
}
}  // namespace

QString UCase(const QString &s) { return mapChars(s, UCaseChar); }

char32_t CaseFoldChar(char32_t c)
{
    if (c < 0x80)
        return (c >= U'A' && c <= U'Z') ? c + 0x20 : c;
    const char32_t f = QChar::toCaseFolded(QChar::toLower(c));
    // The fold is kept only when it needs a surrogate pair exactly when c does, so each character
    // keeps its UTF-16 length and positions in the folded text match.
    return QChar::requiresSurrogates(f) == QChar::requiresSurrogates(c) ? f : c;  // its length kept
}

QString CaseFold(const QString &s)
{
    const qsizetype n = s.size();
    const QChar *p = s.constData();
    qsizetype i = 0;
    // Leading ASCII characters that are not capitals are copied unchanged; a text made only of
    // them is returned as is.
    while (i < n && p[i].unicode() < 0x80 && !(p[i] >= u'A' && p[i] <= u'Z'))
        ++i;
    if (i == n)
        return s;  // nothing to fold
    QString out;
    out.reserve(n);
    out.append(p, i);
    while (i < n) {
        char32_t c = p[i].unicode();
        qsizetype len = 1;
        // A surrogate pair is folded as one code point and written back as a pair, which
        // CaseFoldChar's length rule makes possible.
        if (QChar::isHighSurrogate(c) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(p[i], p[i + 1]);
            len = 2;
        }
        const char32_t f = CaseFoldChar(c);
        if (len == 2) {
            out.append(QChar(QChar::highSurrogate(f)));
            out.append(QChar(QChar::lowSurrogate(f)));
        } else {
            out.append(QChar(char16_t(f)));  // a lone surrogate stays as it is
        }
        i += len;
    }
    return out;
}

QString LCase(const QString &s) { return mapChars(s, LCaseChar); }

}  // namespace vb
