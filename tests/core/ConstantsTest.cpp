#include "OmbrixConstants.h"

#include <gtest/gtest.h>

#include <algorithm>

// The form encoder escapes exactly these; a doubled backslash in the literal would add a
// twenty-first character and change what gets encoded.
TEST(ConstantsTest, UrlSpecialCharsAreTwentyWithOneBackslash)
{
    const std::string& chars = Ombrix::URL_SPECIAL_CHARS;
    EXPECT_EQ(20u, chars.size());
    EXPECT_EQ(1, std::count(chars.begin(), chars.end(), '\\'));
    EXPECT_EQ(chars, Ombrix::Defs::HTTP::URL_SPECIAL_CHARS);

    std::string sorted = chars;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "duplicate character";
}
