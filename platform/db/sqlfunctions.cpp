// The text collation and the functions the translated SQL calls (see sql.cpp for the names it
// writes). Every function takes and gives UTF-8 text; a Null argument gives a Null result, as the
// old engine's functions did.

#include "platform/db/db.h"
#include "platform/db/sql.h"
#include "platform/runtime/ansi.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/vb.h"
#include "platform/runtime/error.h"
#include "platform/runtime/utf8.h"

#include <QChar>
#include <QDate>
#include <QString>

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace db {
namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8 walking

using vb::utf8SequenceLength;

char32_t decodeUtf8(const unsigned char *&p, const unsigned char *end)
{
    const unsigned c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return c; // a stray byte stands for itself
    }
    if (end - p < extra)
        return c;
    for (int i = 0; i < extra; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return c;
    for (int i = 0; i < extra; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    p += extra;
    return cp;
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Moves on by `count` characters (not further than the end).
const unsigned char *advanceChars(const unsigned char *p, const unsigned char *end, long long count)
{
    while (count > 0 && p < end) {
        ++p;
        while (p < end && (*p & 0xC0) == 0x80)
            ++p;
        --count;
    }
    return p;
}

long long countChars(const unsigned char *p, const unsigned char *end)
{
    long long n = 0;
    for (; p < end; ++p)
        if ((*p & 0xC0) != 0x80)
            ++n;
    return n;
}

bool isAscii(const unsigned char *p, const unsigned char *end)
{
    for (; p < end; ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Windows-1252 codes and case mapping come from the runtime helpers, so SQL and code agree.

int cp1252Code(char32_t cp)
{
    return cp > 0xFFFF ? -1 : vb::AnsiCode(QChar(char16_t(cp)));
}

char32_t upper1252(char32_t cp)
{
    return cp > 0xFFFF ? cp : vb::UCaseChar(QChar(char16_t(cp))).unicode();
}

char32_t lower1252(char32_t cp)
{
    return cp > 0xFFFF ? cp : vb::LCaseChar(QChar(char16_t(cp))).unicode();
}

// ---------------------------------------------------------------------------------------------
// Collation weights. One weight per character; texts compare weight by weight, a text that is the
// beginning of the other sorting first. Bands, lowest first: blanks, punctuation and symbols (in
// code order, so "-" comes below digits and letters), digits, Latin letters (a, then every
// accented a, then b, ...), other letters. Letter case never changes a weight.

constexpr uint32_t kDigitBand = 0x01000000;
constexpr uint32_t kLetterBand = 0x02000000;
constexpr uint32_t kOtherBand = 0x04000000;
constexpr uint32_t kBandMask = 0xFF000000;

// 1..26 for the Latin letter a lower-case character is written with (27 after z), 0 for none.
int baseLetter(char32_t lower)
{
    if (lower >= 'a' && lower <= 'z')
        return int(lower - 'a') + 1;
    if (lower < 0x80 || lower >= 0x10000 || !QChar::isLetter(lower))
        return 0;
    switch (lower) {
    case 0xE6: return 1;          // æ
    case 0xF0: case 0x111: return 4;  // ð đ
    case 0x127: return 8;         // ħ
    case 0x131: return 9;         // dotless i
    case 0x138: return 11;        // ĸ
    case 0x140: case 0x142: return 12; // ŀ ł
    case 0x14B: return 14;        // ŋ
    case 0xF8: case 0x153: return 15;  // ø œ
    case 0xDF: return 19;         // ß
    case 0x167: return 20;        // ŧ
    case 0xFE: return 27;         // þ
    default: break;
    }
    const QString d = QChar::decomposition(lower);
    if (d.isEmpty())
        return 0;
    const char32_t first = QChar::toLower(char32_t(d.at(0).unicode()));
    return first == lower ? 0 : baseLetter(first);
}

uint32_t computeWeight(char32_t cp)
{
    if (cp >= '0' && cp <= '9')
        return kDigitBand | uint32_t(cp - '0');
    const char32_t lower = QChar::toLower(cp);
    if (const int base = baseLetter(lower))
        return kLetterBand | (uint32_t(base) << 16) | (lower < 0x80 ? 0u : uint32_t(lower & 0xFFFF));
    if (QChar::isLetterOrNumber(lower))
        return kOtherBand | uint32_t(lower);
    return uint32_t(lower);
}

constexpr char32_t kTableSize = 0x3000;

struct WeightTable {
    std::array<uint32_t, kTableSize> w;
    WeightTable()
    {
        for (char32_t cp = 0; cp < kTableSize; ++cp)
            w[cp] = computeWeight(cp);
    }
};

const WeightTable &weights()
{
    static const WeightTable table;
    return table;
}

inline uint32_t weightOf(const WeightTable &t, char32_t cp)
{
    return cp < kTableSize ? t.w[cp] : computeWeight(cp);
}

// The first level of the order: letters without their accents (and without case), everything else
// as its full weight. Accents decide only between texts equal at this level.
inline uint32_t primaryOf(uint32_t w)
{
    return (w & kBandMask) == kLetterBand ? (w & 0xFFFF0000u) : w;
}

// Dictionary order over two runs of full weights given pair by pair: the first difference of the
// letters without accents decides, then the length, then the first difference of the accents.
class DictionaryCompare
{
public:
    // false when the answer is known (result() gives it)
    bool next(uint32_t wa, uint32_t wb)
    {
        if (wa == wb)
            return true;
        const uint32_t pa = primaryOf(wa), pb = primaryOf(wb);
        if (pa != pb) {
            m_result = pa < pb ? -1 : 1;
            return false;
        }
        if (!m_tie)
            m_tie = wa < wb ? -1 : 1;
        return true;
    }
    int result() const { return m_result; }
    int end(bool moreA, bool moreB) const { return moreA ? 1 : moreB ? -1 : m_tie; }

private:
    int m_result = 0;
    int m_tie = 0;
};

int compareUtf8(const unsigned char *a, int na, const unsigned char *b, int nb)
{
    const WeightTable &t = weights();
    const unsigned char *ea = a + na, *eb = b + nb;
    DictionaryCompare cmp;
    while (a < ea && b < eb) {
        uint32_t wa, wb;
        if (*a < 0x80 && *b < 0x80) {
            if (*a == *b) {
                ++a;
                ++b;
                continue;
            }
            wa = t.w[*a++];
            wb = t.w[*b++];
        } else {
            wa = weightOf(t, decodeUtf8(a, ea));
            wb = weightOf(t, decodeUtf8(b, eb));
        }
        if (!cmp.next(wa, wb))
            return cmp.result();
    }
    return cmp.end(a < ea, b < eb);
}

int collate(void *, int na, const void *a, int nb, const void *b)
{
    return compareUtf8(static_cast<const unsigned char *>(a), na, static_cast<const unsigned char *>(b), nb);
}

// Code points of a QString (surrogate pairs joined).
template <class F>
void forEachCodePoint(const QString &s, F &&f)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && s.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), s.at(++i).unicode());
        f(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Arguments and results

const char *const kInvalidCall = "Chiamata di routine o argomento non validi";
const char *const kTypeMismatch = "Tipi di dati non corrispondenti nell'espressione criterio.";

struct Text {
    const unsigned char *p = nullptr;
    const unsigned char *end = nullptr;
};

// False when the value is Null.
bool textArg(sqlite3_value *v, Text &out)
{
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return false;
    const unsigned char *p = sqlite3_value_text(v);
    const int n = sqlite3_value_bytes(v);
    static const unsigned char empty[1] = {0};
    out.p = p ? p : empty;
    out.end = out.p + (p ? n : 0);
    return true;
}

enum class Arg { Ok, Null, Bad };

// A whole number the way the old runtime took it: numbers rounded half to even, number texts read.
Arg longArg(sqlite3_value *v, long long &out)
{
    int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return Arg::Null;
    if (type == SQLITE_TEXT || type == SQLITE_BLOB)
        type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_INTEGER) {
        out = sqlite3_value_int64(v);
        return Arg::Ok;
    }
    if (type == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return Arg::Bad;
        out = std::llrint(d); // default rounding mode: half to even
        return Arg::Ok;
    }
    return Arg::Bad;
}

void resultText(sqlite3_context *ctx, const unsigned char *from, const unsigned char *to)
{
    sqlite3_result_text(ctx, reinterpret_cast<const char *>(from), int(to - from), SQLITE_TRANSIENT);
}

bool anyNull(int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    return false;
}

// Reads whole-number arguments; on failure sets the result (Null or error) and answers false.
bool longArgs(sqlite3_context *ctx, std::initializer_list<std::pair<sqlite3_value *, long long *>> args)
{
    for (auto [v, out] : args) {
        switch (longArg(v, *out)) {
        case Arg::Ok: break;
        case Arg::Null: sqlite3_result_null(ctx); return false;
        case Arg::Bad: sqlite3_result_error(ctx, kTypeMismatch, -1); return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text functions

// mid(text, start[, length])
void fnMid(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    Text s;
    textArg(argv[0], s);
    long long start = 0, length = -1;
    if (!longArgs(ctx, {{argv[1], &start}}))
        return;
    if (argc == 3 && !longArgs(ctx, {{argv[2], &length}}))
        return;
    if (start < 1 || (argc == 3 && length < 0))
        return sqlite3_result_error(ctx, kInvalidCall, -1);
    const unsigned char *from = advanceChars(s.p, s.end, start - 1);
    const unsigned char *to = argc == 3 ? advanceChars(from, s.end, length) : s.end;
    resultText(ctx, from, to);
}

// The arguments of left and right: a text and a count of characters, whole and not negative. A Null
// argument gives Null; on any failure the result is set and the answer is false.
bool textAndCount(sqlite3_context *ctx, int argc, sqlite3_value **argv, Text &s, long long &n)
{
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return false;
    }
    textArg(argv[0], s);
    if (!longArgs(ctx, {{argv[1], &n}}))
        return false;
    if (n < 0) {
        sqlite3_result_error(ctx, kInvalidCall, -1);
        return false;
    }
    return true;
}

// left(text, n)
void fnLeft(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    Text s;
    long long n = 0;
    if (!textAndCount(ctx, argc, argv, s, n))
        return;
    resultText(ctx, s.p, advanceChars(s.p, s.end, n));
}

// right(text, n)
void fnRight(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    Text s;
    long long n = 0;
    if (!textAndCount(ctx, argc, argv, s, n))
        return;
    const long long total = countChars(s.p, s.end);
    resultText(ctx, advanceChars(s.p, s.end, total > n ? total - n : 0), s.end);
}

// len(text)
void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Text s;
    if (!textArg(argv[0], s))
        return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, countChars(s.p, s.end));
}

template <char32_t (*Map)(char32_t)>
void fnMapCase(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Text s;
    if (!textArg(argv[0], s))
        return sqlite3_result_null(ctx);
    std::string out;
    out.reserve(size_t(s.end - s.p));
    for (const unsigned char *p = s.p; p < s.end;) {
        if (*p < 0x80)
            out += char(Map(*p++));
        else
            appendUtf8(out, Map(decodeUtf8(p, s.end)));
    }
    sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

// Code points with their letter case folded away (the program's one rule), for searching without
// regard to case.
std::u32string folded(const Text &s)
{
    std::u32string out;
    out.reserve(size_t(s.end - s.p));
    for (const unsigned char *p = s.p; p < s.end;)
        out += vb::CaseFoldChar(decodeUtf8(p, s.end));
    return out;
}

// instr([start,] text, sought): 1-based position, 0 when absent; letter case is ignored as vb::CaseFold
// ignores it.
void fnInstr(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    long long start = 1;
    if (argc == 3 && !longArgs(ctx, {{argv[0], &start}}))
        return;
    if (start < 1)
        return sqlite3_result_error(ctx, kInvalidCall, -1);
    Text hay, needle;
    textArg(argv[argc - 2], hay);
    textArg(argv[argc - 1], needle);
    if (hay.p == hay.end)
        return sqlite3_result_int64(ctx, 0);
    if (isAscii(hay.p, hay.end) && isAscii(needle.p, needle.end)) {
        std::string h(reinterpret_cast<const char *>(hay.p), size_t(hay.end - hay.p));
        std::string n(reinterpret_cast<const char *>(needle.p), size_t(needle.end - needle.p));
        for (char &c : h)
            c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        for (char &c : n)
            c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        if (start > (long long)h.size())
            return sqlite3_result_int64(ctx, 0);
        const size_t at = h.find(n, size_t(start - 1));
        return sqlite3_result_int64(ctx, at == std::string::npos ? 0 : (long long)at + 1);
    }
    const std::u32string h = folded(hay), n = folded(needle);
    if (start > (long long)h.size())
        return sqlite3_result_int64(ctx, 0);
    const size_t at = h.find(n, size_t(start - 1));
    sqlite3_result_int64(ctx, at == std::u32string::npos ? 0 : (long long)at + 1);
}

// a & b & ...: the texts joined, a Null operand counting as the empty text; Null when all are Null.
void fnConcat(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    std::string out;
    bool any = false;
    for (int i = 0; i < argc; ++i) {
        Text s;
        if (!textArg(argv[i], s))
            continue;
        any = true;
        out.append(reinterpret_cast<const char *>(s.p), size_t(s.end - s.p));
    }
    if (!any)
        return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

// asc(text): Windows-1252 code of the first character; Null for the empty text.
void fnAsc(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Text s;
    if (!textArg(argv[0], s) || s.p == s.end)
        return sqlite3_result_null(ctx);
    const unsigned char *p = s.p;
    const int code = cp1252Code(decodeUtf8(p, s.end));
    sqlite3_result_int(ctx, code < 0 ? '?' : code);
}

// ---------------------------------------------------------------------------------------------
// Like with the old engine's wildcards: * any run, ? one character, # one digit, [a-c] [!a-c]
// one character in (or out of) the listed ranges. Characters compare by collation weight, so case
// is ignored and a range takes what sorts inside it.

struct PatternItem {
    enum Type : uint8_t { Literal, Any, Digit, Star, Set } type = Literal;
    bool negate = false;
    uint32_t weight = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
using Pattern = std::vector<PatternItem>;

bool compilePattern(const Text &s, Pattern &out)
{
    const WeightTable &t = weights();
    std::vector<char32_t> cps;
    for (const unsigned char *p = s.p; p < s.end;)
        cps.push_back(decodeUtf8(p, s.end));
    for (size_t i = 0; i < cps.size(); ++i) {
        PatternItem item;
        const char32_t c = cps[i];
        if (c == '*') {
            if (!out.empty() && out.back().type == PatternItem::Star)
                continue;
            item.type = PatternItem::Star;
        } else if (c == '?') {
            item.type = PatternItem::Any;
        } else if (c == '#') {
            item.type = PatternItem::Digit;
        } else if (c == '[') {
            size_t j = i + 1;
            item.type = PatternItem::Set;
            if (j < cps.size() && cps[j] == '!' && j + 1 < cps.size() && cps[j + 1] != ']') {
                item.negate = true;
                ++j;
            }
            bool closed = false;
            for (; j < cps.size(); ++j) {
                if (cps[j] == ']') {
                    closed = true;
                    break;
                }
                const uint32_t lo = weightOf(t, cps[j]);
                if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
                    const uint32_t hi = weightOf(t, cps[j + 2]);
                    if (hi < lo)
                        return false;
                    item.ranges.emplace_back(lo, hi);
                    j += 2;
                } else {
                    item.ranges.emplace_back(lo, lo);
                }
            }
            if (!closed)
                return false;
            i = j;
            if (item.ranges.empty())
                continue; // "[]" stands for nothing
        } else {
            item.weight = weightOf(t, c);
        }
        out.push_back(std::move(item));
    }
    return true;
}

bool matchesOne(const PatternItem &item, uint32_t w)
{
    switch (item.type) {
    case PatternItem::Literal: return item.weight == w;
    case PatternItem::Any: return true;
    case PatternItem::Digit: return (w & kBandMask) == kDigitBand;
    case PatternItem::Set: {
        bool in = false;
        for (auto [lo, hi] : item.ranges)
            if (w >= lo && w <= hi) {
                in = true;
                break;
            }
        return in != item.negate;
    }
    case PatternItem::Star: break;
    }
    return false;
}

bool matchPattern(const Pattern &pat, const std::vector<uint32_t> &w)
{
    size_t p = 0, v = 0, starP = SIZE_MAX, starV = 0;
    while (v < w.size()) {
        if (p < pat.size() && pat[p].type == PatternItem::Star) {
            starP = p++;
            starV = v;
        } else if (p < pat.size() && matchesOne(pat[p], w[v])) {
            ++p;
            ++v;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            v = ++starV;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p].type == PatternItem::Star)
        ++p;
    return p == pat.size();
}

// like(pattern, value): what SQLite calls for "value LIKE pattern".
void fnLike(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Text pattern, value;
    if (!textArg(argv[0], pattern) || !textArg(argv[1], value))
        return sqlite3_result_null(ctx);
    // A constant pattern is compiled once per statement and kept as SQLite's auxiliary data.
    const auto *compiled = static_cast<const Pattern *>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<Pattern> fresh;
    if (!compiled) {
        fresh = std::make_unique<Pattern>();
        if (!compilePattern(pattern, *fresh))
            return sqlite3_result_error(ctx, "Stringa di criteri non valida", -1);
        compiled = fresh.get();
    }
    thread_local std::vector<uint32_t> w;
    w.clear();
    const WeightTable &t = weights();
    for (const unsigned char *p = value.p; p < value.end;)
        w.push_back(weightOf(t, decodeUtf8(p, value.end)));
    sqlite3_result_int(ctx, matchPattern(*compiled, w) ? 1 : 0);
    if (fresh) // last: SQLite may free it at once
        sqlite3_set_auxdata(ctx, 0, fresh.release(), [](void *p) { delete static_cast<Pattern *>(p); });
}

// ---------------------------------------------------------------------------------------------
// Dates. Stored as ISO text "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss"; texts the user writes are
// "dd/mm/yyyy" (day first, always).

struct DateTime {
    int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
};

bool readNumber(const unsigned char *&p, const unsigned char *end, int &value, int &digits)
{
    value = 0;
    digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 9) {
        value = value * 10 + (*p++ - '0');
        ++digits;
    }
    return digits > 0;
}

bool parseDateTime(const Text &s, DateTime &out)
{
    const unsigned char *p = s.p, *end = s.end;
    while (p < end && *p == ' ')
        ++p;
    while (end > p && end[-1] == ' ')
        --end;
    int a, b, c, da, db, dc;
    if (!readNumber(p, end, a, da) || p >= end)
        return false;
    const unsigned char sep = *p;
    if (sep != '/' && sep != '-' && sep != '.')
        return false;
    ++p;
    if (!readNumber(p, end, b, db) || p >= end || *p != sep)
        return false;
    ++p;
    if (!readNumber(p, end, c, dc))
        return false;
    if (da == 4 && sep == '-') { // ISO
        out.y = a;
        out.m = b;
        out.d = c;
    } else {
        out.d = a;
        out.m = b;
        out.y = vb::FullYear(c, dc);
    }
    if (p < end) {
        if (*p != ' ' && *p != 'T')
            return false;
        while (p < end && (*p == ' ' || *p == 'T'))
            ++p;
        int h, mi, sec = 0, dh, dm, ds;
        if (!readNumber(p, end, h, dh) || p >= end || *p != ':')
            return false;
        ++p;
        if (!readNumber(p, end, mi, dm))
            return false;
        if (p < end && *p == ':') {
            ++p;
            if (!readNumber(p, end, sec, ds))
                return false;
        }
        if (p != end || h > 23 || mi > 59 || sec > 59)
            return false;
        out.hh = h;
        out.mi = mi;
        out.ss = sec;
    }
    return out.y >= 100 && out.y <= 9999 && QDate::isValid(out.y, out.m, out.d);
}

// A date argument: ISO or day-first text, or a day number of the old engine (days from 30/12/1899).
Arg dateArg(sqlite3_value *v, DateTime &out)
{
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL)
        return Arg::Null;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        const double serial = sqlite3_value_double(v);
        if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6)
            return Arg::Bad;
        const double day = std::floor(serial);
        const QDate date = QDate(1899, 12, 30).addDays(qint64(day));
        long long secs = std::llround((serial - day) * 86400.0);
        if (secs >= 86400)
            secs = 86399;
        out = {date.year(), date.month(), date.day(), int(secs / 3600), int(secs / 60 % 60), int(secs % 60)};
        return date.isValid() && out.y >= 100 && out.y <= 9999 ? Arg::Ok : Arg::Bad;
    }
    Text s;
    textArg(v, s);
    return parseDateTime(s, out) ? Arg::Ok : Arg::Bad;
}

// datevalue(text): the date part, as ISO text.
void fnDateValue(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    DateTime dt;
    switch (dateArg(argv[0], dt)) {
    case Arg::Null: return sqlite3_result_null(ctx);
    case Arg::Bad: return sqlite3_result_error(ctx, kTypeMismatch, -1);
    case Arg::Ok: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.y, dt.m, dt.d);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// The interval of datediff.
enum class Interval { Bad, Year, Quarter, Month, Day, Week, Hour, Minute, Second };

Interval intervalArg(sqlite3_value *v)
{
    Text iv;
    textArg(v, iv);
    char t[5] = {};
    const ptrdiff_t n = iv.end - iv.p;
    if (n < 1 || n > 4)
        return Interval::Bad;
    for (ptrdiff_t i = 0; i < n; ++i) {
        const unsigned char c = iv.p[i];
        t[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (n == 4)
        return std::strcmp(t, "yyyy") == 0 ? Interval::Year : Interval::Bad;
    if (n == 1) {
        switch (t[0]) {
        case 'q': return Interval::Quarter;
        case 'm': return Interval::Month;
        case 'd':
        case 'y': return Interval::Day;
        case 'w': return Interval::Week;
        case 'h': return Interval::Hour;
        case 'n': return Interval::Minute;
        case 's': return Interval::Second;
        default: return Interval::Bad;
        }
    }
    return Interval::Bad;
}

// datediff(interval, a, b): boundaries of the interval crossed from a to b.
void fnDateDiff(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    DateTime a, b;
    // A statement that asks for several intervals from the same dates (the census's bands of months,
    // each a datediff of the card's entry date and the counting date) reads each date text once: the
    // last text read at each place is kept with its date.
    struct Letto {
        char testo[32];
        int n = -1;
        DateTime data;
    };
    thread_local Letto letti[2];
    const auto data = [](sqlite3_value *v, Letto &l, DateTime &out) {
        if (sqlite3_value_type(v) != SQLITE_TEXT)
            return dateArg(v, out);
        const auto *t = sqlite3_value_text(v);
        const int n = sqlite3_value_bytes(v);
        if (n == l.n && std::memcmp(t, l.testo, size_t(n)) == 0) {
            out = l.data;
            return Arg::Ok;
        }
        const Arg r = dateArg(v, out);
        if (r == Arg::Ok && n <= int(sizeof l.testo)) {
            std::memcpy(l.testo, t, size_t(n));
            l.n = n;
            l.data = out;
        }
        return r;
    };
    if (data(argv[1], letti[0], a) != Arg::Ok || data(argv[2], letti[1], b) != Arg::Ok)
        return sqlite3_result_error(ctx, kTypeMismatch, -1);
    const Interval interval = intervalArg(argv[0]);
    const auto days = [](const DateTime &t) { return QDate(t.y, t.m, t.d).toJulianDay(); };
    long long r;
    switch (interval) {
    case Interval::Year:
        r = b.y - a.y;
        break;
    case Interval::Quarter:
        r = (b.y * 4LL + (b.m - 1) / 3) - (a.y * 4LL + (a.m - 1) / 3);
        break;
    case Interval::Month:
        r = (b.y * 12LL + b.m) - (a.y * 12LL + a.m);
        break;
    case Interval::Day:
        r = days(b) - days(a);
        break;
    case Interval::Week:
        r = (days(b) - days(a)) / 7;
        break;
    case Interval::Hour:
    case Interval::Minute:
    case Interval::Second: {
        const long long hoursA = days(a) * 24 + a.hh, hoursB = days(b) * 24 + b.hh;
        if (interval == Interval::Hour)
            r = hoursB - hoursA;
        else if (interval == Interval::Minute)
            r = (hoursB * 60 + b.mi) - (hoursA * 60 + a.mi);
        else
            r = ((hoursB * 60 + b.mi) * 60 + b.ss) - ((hoursA * 60 + a.mi) * 60 + a.ss);
        break;
    }
    default:
        return sqlite3_result_error(ctx, kInvalidCall, -1);
    }
    sqlite3_result_int64(ctx, r);
}

// A VbError travels through SQLite as the message "\x01<number>\x01<description>".
constexpr char kErrorMark = '\x01';

void resultVbError(sqlite3_context *ctx, const VbError &e)
{
    const QByteArray m = QByteArray(1, kErrorMark) + QByteArray::number(e.number()) + kErrorMark + e.description().toUtf8();
    sqlite3_result_error(ctx, m.constData(), int(m.size()));
}

QVariant sqliteToVariant(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_value_int64(v)));
    case SQLITE_FLOAT: return QVariant(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    default: return QVariant();
    }
}

// The length of a text in UTF-16 units, from its UTF-8 bytes; -1 when they are not well-formed UTF-8
// (which the general conversion mends). Asked only of a text whose bytes outnumber its field's letters.
qsizetype utf16Length(const unsigned char *p, int n)
{
    qsizetype units = 0;
    for (const unsigned char *q = p, *end = p + n; q < end;) {
        const int len = utf8SequenceLength(q, end);
        if (len == 0)
            return -1;
        units += len == 4 ? 2 : 1;
        q += len;
    }
    return units;
}

// jetstore(value, type, size, allowZeroLength, name): the value a write stores in that field.
void fnStore(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto store = reinterpret_cast<StoreFunction>(sqlite3_user_data(ctx));
    StoreField f;
    f.type = sqlite3_value_int(argv[1]);
    f.size = sqlite3_value_int(argv[2]);
    f.allowZeroLength = sqlite3_value_int(argv[3]) != 0;
    // The common writes, stored as given: a text that fits its text field, a whole number within its
    // field's range. Anything else (and every refusal) goes through the general conversion below.
    const int kind = sqlite3_value_type(argv[0]);
    if (kind == SQLITE_TEXT && (f.type == dbText || f.type == dbMemo)) {
        // A text has no more UTF-16 units than UTF-8 bytes: most are known to fit by their bytes alone.
        const int bytes = sqlite3_value_bytes(argv[0]);
        const qsizetype max = f.type == dbMemo ? std::numeric_limits<qsizetype>::max() : f.size > 0 ? f.size : 255;
        const qsizetype length = bytes <= max ? bytes : utf16Length(sqlite3_value_text(argv[0]), bytes);
        if (length >= 0 && length <= max && (length > 0 || f.allowZeroLength))
            return sqlite3_result_value(ctx, argv[0]);
    } else if (kind == SQLITE_INTEGER && (f.type == dbLong || f.type == dbInteger)) {
        const qint64 n = sqlite3_value_int64(argv[0]);
        if (f.type == dbLong ? n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max()
                             : n >= -32768 && n <= 32767)
            return sqlite3_result_value(ctx, argv[0]);
    }
    f.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(argv[4])));
    try {
        const QVariant v = store(sqliteToVariant(argv[0]), f);
        switch (v.typeId()) {
        case QMetaType::LongLong: return sqlite3_result_int64(ctx, v.toLongLong());
        case QMetaType::Double: return sqlite3_result_double(ctx, v.toDouble());
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            return sqlite3_result_blob(ctx, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        }
        default:
            if (!v.isValid())
                return sqlite3_result_null(ctx);
            const QByteArray t = v.toString().toUtf8();
            return sqlite3_result_text(ctx, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
    } catch (const VbError &e) {
        resultVbError(ctx, e);
    }
}

void check(sqlite3 *connection, int rc)
{
    if (rc != SQLITE_OK)
        throw VbError(QString::fromUtf8(sqlite3_errmsg(connection)));
}

} // namespace

bool errorFromSqlite(const QString &message, int &number, QString &description)
{
    if (!message.startsWith(QChar(kErrorMark)))
        return false;
    const qsizetype second = message.indexOf(QChar(kErrorMark), 1);
    if (second < 0)
        return false;
    number = message.mid(1, second - 1).toInt();
    description = message.mid(second + 1);
    return true;
}

void installFunctions(sqlite3 *connection, StoreFunction store)
{
    check(connection, sqlite3_create_collation_v2(connection, kTextCollation, SQLITE_UTF8, nullptr, collate, nullptr));
    struct Fn {
        const char *name;
        int args;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
    };
    // The names sql.cpp writes into the translated text.
    static const Fn fns[] = {
        {"like", 2, fnLike},        // replaces SQLite's own LIKE for this connection
        {"jetmid", 2, fnMid},       {"jetmid", 3, fnMid},
        {"jetleft", 2, fnLeft},     {"jetright", 2, fnRight},
        {"jetlen", 1, fnLen},
        {"jetinstr", 2, fnInstr},   {"jetinstr", 3, fnInstr},
        {"jetucase", 1, fnMapCase<upper1252>},
        {"jetlcase", 1, fnMapCase<lower1252>},
        {"jetasc", 1, fnAsc},
        {"jetconcat", -1, fnConcat},
        {"jetdatevalue", 1, fnDateValue},
        {"jetdatediff", 3, fnDateDiff},
    };
    for (const Fn &f : fns)
        check(connection, sqlite3_create_function_v2(connection, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                     nullptr, f.fn, nullptr, nullptr, nullptr));
    if (store)
        check(connection, sqlite3_create_function_v2(connection, "jetstore", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                     reinterpret_cast<void *>(store), fnStore, nullptr, nullptr,
                                                     nullptr));
    // A double-quoted name that matches no column must be an error, not a text: the translator
    // quotes names, and SQLite would otherwise take a misspelt one for a string.
    sqlite3_db_config(connection, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int *>(nullptr));
}

int compareText(const QString &a, const QString &b)
{
    const WeightTable &t = weights();
    std::vector<uint32_t> wa, wb;
    wa.reserve(size_t(a.size()));
    wb.reserve(size_t(b.size()));
    forEachCodePoint(a, [&](char32_t c) { wa.push_back(weightOf(t, c)); });
    forEachCodePoint(b, [&](char32_t c) { wb.push_back(weightOf(t, c)); });
    const size_t n = std::min(wa.size(), wb.size());
    DictionaryCompare cmp;
    for (size_t i = 0; i < n; ++i)
        if (!cmp.next(wa[i], wb[i]))
            return cmp.result();
    return cmp.end(wa.size() > n, wb.size() > n);
}

int compareText(QByteArrayView a, QByteArrayView b)
{
    return compareUtf8(reinterpret_cast<const unsigned char *>(a.data()), int(a.size()),
                       reinterpret_cast<const unsigned char *>(b.data()), int(b.size()));
}

bool appendTextWeights(QByteArrayView utf8, std::vector<uint32_t> &out)
{
    const WeightTable &t = weights();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const unsigned char *const end = p + utf8.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            out.push_back(t.w[c]);
            ++p;
            continue;
        }
        if (utf8SequenceLength(p, end) == 0)
            return false;
        out.push_back(weightOf(t, decodeUtf8(p, end)));
    }
    return true;
}

} // namespace db
