#pragma once
// Windows-1252, the code page of the program's text files and character codes.
// Qt has no codec for it: Latin-1 with its own 32 characters in 0x80..0x9F.
#include <QByteArray>
#include <QChar>
#include <QString>

namespace vb {

// Windows-1252 byte of a character, or -1 when the code page has none. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for U+0081.. as on Windows.
int AnsiCode(QChar c);
// True when the character has a Windows-1252 byte.
inline bool isAnsi(QChar c) { return AnsiCode(c) >= 0; }
// The character of a Windows-1252 byte.
QChar AnsiChar(uchar code);
// Text to Windows-1252 bytes; a character without a byte (also a surrogate pair) becomes "?".
QByteArray ToAnsi(const QString &text);
// Windows-1252 bytes to text.
QString FromAnsi(const QByteArray &bytes);
// Windows-1252 code of the first character ("?" = 63 when it has none); empty text raises
// ErrInvalidCall.
int Asc(const QString &text);
// One-character text of a Windows-1252 code 0..255; other codes raise ErrInvalidCall.
QString Chr(int code);

}  // namespace vb
