/*
 * Checks the form encoder. Letters, digits and - _ . ~ , [ ] pass through, and every other byte
 * becomes '%' followed by two upper-case hex digits. A table of examples covers spaces, non-ASCII
 * bytes, separators and NUL, a loop covers all 256 byte values, and a last test ties the encoder
 * to the shared reserved-character set.
 */
#include "OmbrixConstants.h"
#include "OmbrixUrlEncoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using Ombrix::OmbrixUrlEncoder;

struct EncodeCase {
    std::string input;
    std::string expected;
};

class UrlEncoderTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncoderTable, EncodesAsTheFormRulesSay)
{
    EXPECT_EQ(OmbrixUrlEncoder::encode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, UrlEncoderTable,
    ::testing::Values(EncodeCase{"a b&c", "a%20b%26c"},
                      // POCO's own encoder would turn ',', '[' and ']' into escapes; the form keeps them.
                      EncodeCase{"a-b_c.d~e,f[g]", "a-b_c.d~e,f[g]"}, EncodeCase{"\xC3", "%C3"},
                      EncodeCase{"", ""}, EncodeCase{"Didar Edaz(pc1)\n", "Didar%20Edaz%28pc1%29%0A"},
                      EncodeCase{"2014-03-05 09:07:41", "2014-03-05%2009%3A07%3A41"},
                      EncodeCase{"/alice/My Docs/r\xC3\xA9sum\xC3\xA9.txt", "%2Falice%2FMy%20Docs%2Fr%C3%A9sum%C3%A9.txt"},
                      EncodeCase{"a=1&b=2", "a%3D1%26b%3D2"}, EncodeCase{"+#%", "%2B%23%25"},
                      EncodeCase{std::string("\x00\x7F", 2), "%00%7F"}));

TEST(UrlEncoder, EveryByteIsCopiedOnlyWhenSafeAndOtherwiseEscapedInUpperCaseHex)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // isalnum is trusted only below 128, so a byte such as 0xC3 always counts as one to
        // escape.
        const bool safe = std::isalnum(b) && b < 128;
        const bool punctuationKept = c == '-' || c == '_' || c == '.' || c == '~' || c == ',' || c == '[' || c == ']';
        const std::string encoded = OmbrixUrlEncoder::encode(std::string(1, c));
        if (safe || punctuationKept) {
            EXPECT_EQ(encoded, std::string(1, c)) << "byte " << b;
        } else {
            // The high nibble comes first, then the low one. For byte 195, 195>>4 is 12 and 195&15
            // is 3, giving "%C3".
            EXPECT_EQ(encoded, (std::string{'%', HEX[b >> 4], HEX[b & 15]})) << "byte " << b;
        }
    }
}

TEST(UrlEncoder, EveryReservedCharacterOfTheSharedSetIsEscaped)
{
    // The size is checked first, so any change to the shared set is noticed here.
    ASSERT_EQ(Ombrix::URL_SPECIAL_CHARS.size(), 20u);
    for (char c : Ombrix::URL_SPECIAL_CHARS) {
        if (c == '-')
            continue; // the one reserved character that stays readable
        EXPECT_EQ(OmbrixUrlEncoder::encode(std::string(1, c)).front(), '%') << c;
    }
    EXPECT_EQ(OmbrixUrlEncoder::encode("-"), "-");
}
