#include "NameNormalizer.h"

#include <gtest/gtest.h>

#include <string>

using Ombrix::Sync::NameNormalizer;

// Plain ASCII is told from the rest by looking at several bytes at once: a byte beyond ASCII is
// seen wherever it sits, at the start, across the groups and in the bytes left at the end.
TEST(NameNormalizer, ABytePastAsciiIsSeenWhereverItSits)
{
    const std::string composed = "\xC3\xA9";   // é
    const std::string decomposed = "e\xCC\x81"; // e and a combining accent
    for (std::size_t length = 0; length <= 19; ++length) {
        const std::string ascii(length, 'a');
        EXPECT_TRUE(NameNormalizer::isOwnNFC(ascii)) << length;
        EXPECT_TRUE(NameNormalizer::equalsNFC(ascii, ascii)) << length;
        for (std::size_t at = 0; at <= length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(at));
            const std::string nfc = ascii.substr(0, at) + composed + ascii.substr(at);
            const std::string nfd = ascii.substr(0, at) + decomposed + ascii.substr(at);
            EXPECT_TRUE(NameNormalizer::isOwnNFC(nfc));
            EXPECT_FALSE(NameNormalizer::isOwnNFC(nfd));
            EXPECT_TRUE(NameNormalizer::equalsNFC(nfd, nfc));
            EXPECT_EQ(NameNormalizer::toNFCOrSame(nfd), nfc);
        }
    }
}
