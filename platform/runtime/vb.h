#pragma once
// Runtime functions the forms were written against: number texts, rounding, text functions.
// Positions are 1-based as in the old runtime. Errors are raised as VbError with the runtime's
// own number and description.
#include <QChar>
#include <QString>
#include <concepts>

#include "platform/runtime/error.h"

namespace vb {

// Runtime error numbers the helpers raise.
enum ErrorNumber : int {
    ErrInvalidCall = 5,         // "Chiamata di routine o argomento non validi"
    ErrOverflow = 6,            // "Overflow"
    ErrTypeMismatch = 13,       // "Tipo non corrispondente"
    ErrFileNotFound = 53,       // "Impossibile trovare il file"
    ErrFileExists = 58,         // "File già esistente"
    ErrPermissionDenied = 70,   // "Permesso negato"
    ErrPathFileAccess = 75,     // "Errore di accesso al percorso/file"
    ErrPathNotFound = 76,       // "Impossibile trovare il percorso"
};

// The runtime's description of an error number (Italian, as the users' runtime showed it).
QString ErrorText(int number);
// Throws VbError with the number and its runtime description.
[[noreturn]] void Raise(int number);

// ---- Numbers ----------------------------------------------------------------------------------

// Number to text as Str does: a leading blank when not negative, "." decimal, up to 15 significant
// digits, a zero before the point (" 2000", "-5", " 1.5", " 0.5", " 1E+15").
QString Str(double value);
// The same for a Single (7 significant digits).
QString Str(float value);
// Whole number to text with a leading blank when not negative (" 2000", "-5").
QString StrInt(qint64 value);
template <std::integral T>
    requires(!std::same_as<T, bool>)
QString Str(T value) { return StrInt(static_cast<qint64>(value)); }

// Number to text without the leading blank ("1", "-5", "0.5"), e.g. for captions.
QString CStrNum(double value);
template <std::integral T>
    requires(!std::same_as<T, bool>)
QString CStrNum(T value) { return QString::number(static_cast<qint64>(value)); }

// The number a text begins with, as Val: leading blanks/tabs skipped, optional sign, digits with
// one ".", optional exponent (E/e); stops at the first impossible character ("12ab" → 12, "abc" → 0).
double Val(const QString &text);
// True when the whole text (blanks around allowed) is a number in the form Val reads.
bool IsNumeric(const QString &text);
// Text to number; raises ErrTypeMismatch when the text is not a number.
double CDbl(const QString &text);

// Rounds to a whole number, halves to the even neighbour (2.5 → 2, 3.5 → 4, -2.5 → -2);
// raises ErrOverflow when the result does not fit.
qint64 RoundHalfEven(double value);
// CInt: rounds half to even, raises ErrOverflow outside -32768..32767.
int CInt(double value);
// CInt of a text: ErrTypeMismatch when not a number, then as above.
int CInt(const QString &text);
// CLng: rounds half to even, raises ErrOverflow outside the 32-bit range.
qint32 CLng(double value);
// CLng of a text: ErrTypeMismatch when not a number, then as above.
qint32 CLng(const QString &text);

// ---- Text -------------------------------------------------------------------------------------

enum class Compare { Binary, Text };  // Text ignores letter case

// Mid(s, start): from position start (1-based) to the end; start < 1 raises ErrInvalidCall.
QString Mid(const QString &s, qsizetype start);
// Mid(s, start, length): at most length characters; start < 1 or length < 0 raise ErrInvalidCall.
QString Mid(const QString &s, qsizetype start, qsizetype length);
// First n characters (all when n > Len); n < 0 raises ErrInvalidCall.
QString Left(const QString &s, qsizetype n);
// Last n characters (all when n > Len); n < 0 raises ErrInvalidCall.
QString Right(const QString &s, qsizetype n);
// Number of characters.
inline qsizetype Len(const QString &s) { return s.size(); }
// Position (1-based) of find in s, 0 when absent; an empty find answers 1 (or 0 when s is empty).
qsizetype InStr(const QString &s, const QString &find);
// The same from position start (< 1 raises ErrInvalidCall); an empty find answers start when
// start <= Len(s), a start beyond the text answers 0.
qsizetype InStr(qsizetype start, const QString &s, const QString &find, Compare compare = Compare::Binary);
// Leading blanks removed (blanks only, tabs stay).
QString LTrim(const QString &s);
// Trailing blanks removed (blanks only, tabs stay).
QString RTrim(const QString &s);
// Leading and trailing blanks removed (blanks only, tabs stay).
QString Trim(const QString &s);
// n copies of ch; n < 0 raises ErrInvalidCall.
QString String(qsizetype n, QChar ch);
// n copies of the first character of ch; empty ch or n < 0 raise ErrInvalidCall.
QString String(qsizetype n, const QString &ch);
// Upper case within Windows-1252: letters whose capital is in Windows-1252 (à → À, œ → Œ);
// ß, µ, ÿ and characters outside Windows-1252 stay as they are.
QString UCase(const QString &s);
// UCase of one character.
QChar UCaseChar(QChar c);
// Lower case within Windows-1252 (À → à, Ÿ → ÿ); characters outside it stay as they are.
QString LCase(const QString &s);
// LCase of one character.
QChar LCaseChar(QChar c);
// Letter case folded away, for comparing texts without regard to it (not for showing them): every
// character to its lower case, then to its case fold, so that the letters of one letter whatever their
// case meet: K, k and the Kelvin sign; S, s and the long s; Σ, σ and the final ς; İ and i. Each
// character keeps its length, so positions in the folded text are those of the text. The one rule of
// the database's InStr and of every test whether a council code holds another.
char32_t CaseFoldChar(char32_t c);
QString CaseFold(const QString &s);

}  // namespace vb
