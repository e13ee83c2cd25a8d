#pragma once
// Well-formed UTF-8, the one test for the whole program: a sequence of one to four bytes with no
// overlong form, no surrogate and nothing past U+10FFFF (the second byte's range excludes them).
#include <QtGlobal>

namespace vb {

// The length in bytes of the well-formed UTF-8 sequence at p (1 to 4), 0 when the bytes there are not
// one. p must lie before end.
inline int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned c = *p;
    if (c < 0x80)
        return 1;
    int extra;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p <= extra || p[1] < low || p[1] > high)
        return 0;
    for (int k = 2; k <= extra; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}

// True when the n bytes are well-formed UTF-8 throughout. `beyondAscii`, when given, tells whether a
// byte above 127 was met (before the first fault, for bytes that are not UTF-8).
bool isWellFormedUtf8(const char *bytes, qsizetype n, bool *beyondAscii = nullptr);

}  // namespace vb
