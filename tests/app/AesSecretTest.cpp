/*
 * Tests the salted secret encryption. Each secret comes back unchanged when decrypted with its own
 * salt, and two fresh salts give two different cipher texts. Decrypting with a wrong or empty
 * salt, or decrypting damaged, truncated, non-base64 or empty text, never throws and never yields
 * the secret.
 */
#include "AesSecret.h"

#include <gtest/gtest.h>

using namespace Ombrix::Sync;

TEST(AesSecretTest, RoundTripAndAFreshSaltGivesAnotherCipherText)
{
    // The cases are a one-byte secret, non-ASCII letters with quotes and symbols, a 300-byte
    // secret, and a secret with an embedded NUL; the two-argument constructor keeps all ten bytes,
    // the NUL included.
    const std::string secrets[] = {"p", "pässwörd with spaces & symbols ;'\"", std::string(300, 'k'),
                                   std::string("nul\0inside", 10)};
    for (const auto& secret : secrets) {
        const std::string salt1 = newSecretSalt();
        const std::string salt2 = newSecretSalt();
        ASSERT_NE(salt1, salt2);
        const std::string c1 = encryptAES(secret, salt1);
        const std::string c2 = encryptAES(secret, salt2);
        EXPECT_FALSE(c1.empty());
        EXPECT_NE(c1, c2);
        // Only secrets of eight or more bytes are checked, and their first eight bytes must not
        // appear in plain in the cipher text.
        if (secret.size() >= 8) {
            EXPECT_EQ(std::string::npos, c1.find(secret.substr(0, 8)));
        }
        EXPECT_EQ(secret, decryptAES(c1, salt1));
        EXPECT_EQ(secret, decryptAES(c2, salt2));
    }
}

TEST(AesSecretTest, WrongSaltOrDamagedTextGivesNoSecretAndNoThrow)
{
    const std::string salt = newSecretSalt();
    const std::string cipher = encryptAES("the secret", salt);
    std::string damaged = cipher;
    // Changes the middle character to 'A', or to 'B' when it already is 'A', so the damaged text
    // always differs from the cipher.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    const std::pair<std::string, std::string> cases[] = {
        {cipher, newSecretSalt()}, {cipher, ""}, {damaged, salt}, {"not base64 at all !!", salt},
        {cipher.substr(0, cipher.size() - 4), salt}, {"", salt},
    };
    for (const auto& [text, key] : cases) {
        std::string plain;
        EXPECT_NO_THROW(plain = decryptAES(text, key));
        EXPECT_NE("the secret", plain);
    }
}
