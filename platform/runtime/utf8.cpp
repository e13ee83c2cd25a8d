/*
 * Checks that a byte buffer is well-formed UTF-8, skipping ASCII eight bytes at a time and passing
 * each byte above 127 to utf8SequenceLength.
 */
#include "platform/runtime/utf8.h"

#include <cstdint>
#include <cstring>

namespace vb {

bool isWellFormedUtf8(const char *bytes, qsizetype n, bool *beyondAscii)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *const end = p + n;
    if (beyondAscii)
        *beyondAscii = false;
    while (p < end) {
        // Eight bytes of ASCII at a time.
        if (end - p >= 8) {
            std::uint64_t w;
            // memcpy reads the eight bytes with no alignment needed; any high bit sends the loop
            // byte by byte.
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (beyondAscii)
            *beyondAscii = true;
        const int len = utf8SequenceLength(p, end);
        if (len == 0)
            return false;
        p += len;
    }
    return true;
}

}  // namespace vb
