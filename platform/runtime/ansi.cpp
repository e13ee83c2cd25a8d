/*
 * Maps text to single-byte codes and back. Characters below 0x80 and from 0xA0 to 0xFF keep their
 * number, and bytes 0x80..0x9F go through kHigh in both directions. Asc and Chr are built on these
 * maps and raise ErrInvalidCall for empty text or codes outside 0..255.
 */
#include "platform/runtime/ansi.h"

#include "platform/runtime/vb.h"

namespace vb {

namespace {

// Characters of the bytes 0x80..0x9F; the five bytes the code page leaves undefined keep U+0081..
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace

int AnsiCode(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    // This is a linear search of the 32 entries. A character found neither here nor in the direct
    // ranges, such as U+0100, answers -1.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u)
            return 0x80 + i;
    return -1;
}

QChar AnsiChar(uchar code)
{
    return (code >= 0x80 && code <= 0x9F) ? QChar(kHigh[code - 0x80]) : QChar(char16_t(code));
}

QByteArray ToAnsi(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const int code = AnsiCode(c);
        if (code >= 0) {
            out.append(char(code));
        } else {
            out.append('?');
            if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
                ++i;  // one character, one "?"
        }
    }
    return out;
}

QString FromAnsi(const QByteArray &bytes)
{
    // Each byte becomes exactly one UTF-16 unit and none can fail, so the string is sized once and
    // filled in place.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *q = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        q[i] = AnsiChar(uchar(bytes[i]));
    return out;
}

int Asc(const QString &text)
{
    if (text.isEmpty())
        Raise(ErrInvalidCall);
    const int code = AnsiCode(text.front());
    // Only the first UTF-16 unit is read, and one with no code answers '?' (63), the byte ToAnsi
    // would write for it.
    return code >= 0 ? code : '?';
}

QString Chr(int code)
{
    if (code < 0 || code > 255)
        Raise(ErrInvalidCall);
    return QString(AnsiChar(uchar(code)));
}

}  // namespace vb
