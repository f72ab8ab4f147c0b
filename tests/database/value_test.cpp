/*
 * Checks Value::text, which renders each kind of value as text, and TextCodec, which converts
 * between a code page and UTF-8 and cuts byte strings to a byte limit. The codec is expected never
 * to split a two-byte character, to refuse an unknown encoding with an exception naming it, and to
 * keep working when copied.
 */
#include "transfer/database/value.h"

#include <gtest/gtest.h>

#include "transfer/database/text_codec.h"

namespace {

using transfer::Decimal;
using transfer::Value;

TEST(ValueText, NumbersTakeTheirShortestDecimalForm) {
    struct Case {
        Value value;
        const char* text;
    };
    // Null gives empty text; doubles drop trailing zeros and the sign of -0.0 and never use
    // exponent form (1e21 gives 22 digits); Decimal{15000, 2} is 15000 scaled by 10^-2, so 150.00,
    // written 150; strings keep their spaces.
    const Case cases[] = {
        {Value(), ""},
        {Value(12.5), "12.5"},
        {Value(13.0), "13"},
        {Value(99.4), "99.4"},
        {Value(-0.0), "0"},
        {Value(1e21), "1000000000000000000000"},
        {Value(Decimal{15000, 2}), "150"},
        {Value(Decimal{9940, 2}), "99.4"},
        {Value(Decimal{-5, 2}), "-0.05"},
        {Value(Decimal{0, 4}), "0"},
        {Value(std::int64_t{-42}), "-42"},
        {Value("  text  "), "  text  "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.text(), c.text);
}

TEST(TextCodec, CutsDoubleByteTextOnlyBetweenCharacters) {
    transfer::TextCodec big5("CP950");
    const std::string name = "\xA4\xA4\xA4\xE5" "ab";  // two Big5 characters, then ASCII
    // A limit of 3 ends inside the second character, so only the first 2 bytes are kept.
    EXPECT_EQ(big5.cut(name, 3), "\xA4\xA4");
    EXPECT_EQ(big5.cut(name, 4), "\xA4\xA4\xA4\xE5");
    EXPECT_EQ(big5.cut(name, 5), "\xA4\xA4\xA4\xE5" "a");
    // A 2-byte limit would keep a lead byte alone, so that byte is dropped too.
    EXPECT_EQ(big5.cut("a\xA4\xA4", 2), "a");
    EXPECT_EQ(big5.to_utf8("\xA4\xA4\xA4\xE5"), "中文");
    EXPECT_EQ(big5.from_utf8("中文"), "\xA4\xA4\xA4\xE5");
}

TEST(TextCodec, AnUnknownEncodingIsRefusedNamingIt) {
    try {
        transfer::TextCodec codec("NO-SUCH-CODE-PAGE");
        FAIL() << "an unknown encoding was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("NO-SUCH-CODE-PAGE"), std::string::npos) << error.what();
    }
}

TEST(TextCodec, ACopyConvertsOnItsOwn) {
    transfer::TextCodec original("CP950");
    transfer::TextCodec copy = original;
    const std::string big5 = "\xA4\xA4\xA4\xE5";  // 中文
    EXPECT_EQ(copy.to_utf8(big5), "中文");
    EXPECT_EQ(original.from_utf8("中文"), big5);
}

}  // namespace
