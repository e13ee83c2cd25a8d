// The one test of well-formed UTF-8: sequences of every length, the forms it refuses, and where the
// bytes end.
#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/runtime/utf8.h"

namespace {

TEST(Utf8, WellFormedAndRefusedSequences)
{
    const struct {
        QByteArray bytes;
        bool valido, alti;
    } casi[] = {
        {"", true, false},
        {"plain ASCII, longer than eight bytes", true, false},
        {"citt\xC3\xA0", true, true},                       // two bytes
        {"\xE2\x82\xAC and more ASCII after it", true, true},  // three bytes
        {"\xF0\x9F\x98\x80", true, true},                   // four bytes
        {"\xF4\x8F\xBF\xBF", true, true},                   // U+10FFFF
        {"\xED\x9F\xBF", true, true},                       // U+D7FF, just before the surrogates
        {"abcdefgh\xC0\xAF", false, true},                  // overlong
        {"\xE0\x80\xAF", false, true},                      // overlong, three bytes
        {"\xF0\x80\x80\xAF", false, true},                  // overlong, four bytes
        {"\xED\xA0\x80", false, true},                      // a surrogate
        {"\xF4\x90\x80\x80", false, true},                  // past U+10FFFF
        {"\xF5\x80\x80\x80", false, true},
        {"citt\xE0", false, true},                          // Windows-1252
        {"\xE2\x82", false, true},                          // cut short at the end
        {"\xE2\x28\xA1", false, true},                      // a continuation missing
        {"\x80", false, true},                              // a continuation alone
    };
    for (const auto &c : casi) {
        bool alti = !c.alti;
        EXPECT_EQ(vb::isWellFormedUtf8(c.bytes.constData(), c.bytes.size(), &alti), c.valido) << c.bytes.toHex().toStdString();
        EXPECT_EQ(alti, c.alti) << c.bytes.toHex().toStdString();
        EXPECT_EQ(vb::isWellFormedUtf8(c.bytes.constData(), c.bytes.size()), c.valido);
    }
    // The length of each sequence, read up to where the bytes end.
    const QByteArray t("a\xC3\xA0\xE2\x82\xAC\xF0\x9F\x98\x80");
    const auto *p = reinterpret_cast<const unsigned char *>(t.constData());
    const auto *end = p + t.size();
    EXPECT_EQ(vb::utf8SequenceLength(p, end), 1);
    EXPECT_EQ(vb::utf8SequenceLength(p + 1, end), 2);
    EXPECT_EQ(vb::utf8SequenceLength(p + 3, end), 3);
    EXPECT_EQ(vb::utf8SequenceLength(p + 6, end), 4);
    EXPECT_EQ(vb::utf8SequenceLength(p + 6, end - 1), 0);
}

}  // namespace
