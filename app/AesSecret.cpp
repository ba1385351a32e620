/*
 * Encrypts and decrypts short texts with AES-256-CBC for storage, and makes the salts they use.
 * Each call builds a new cipher from the salt alone, so the salt stored beside a text is all
 * decryptAES needs to undo encryptAES.
 */
#include "AesSecret.h"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/UUIDGenerator.h>

namespace Ombrix::Sync {

namespace {

// Fixed: the same count must derive the same key for reading as for writing.
constexpr int kKeyIterations = 2000;

// Turns the salt into a pass phrase, its name-based UUID in the URI namespace. The key and
// initialisation vector are then derived from that phrase and the salt. The caller owns the
// returned cipher.
Poco::Crypto::Cipher* cipherFor(const std::string& salt)
{
    const Poco::UUID passPhrase = Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), salt);
    Poco::Crypto::CipherKey key("aes-256-cbc", passPhrase.toString(), salt, kKeyIterations);
    return Poco::Crypto::CipherFactory::defaultFactory().createCipher(key);
}

} // namespace

std::string encryptAES(const std::string& text, const std::string& salt)
{
    try {
        Poco::Crypto::Cipher::Ptr cipher(cipherFor(salt));
        return cipher->encryptString(text, Poco::Crypto::Cipher::ENC_BASE64_NO_LF);
    } catch (...) {
        return std::string();
    }
}

std::string decryptAES(const std::string& text, const std::string& salt)
{
    if (text.empty())
        return std::string();
    try {
        Poco::Crypto::Cipher::Ptr cipher(cipherFor(salt));
        return cipher->decryptString(text, Poco::Crypto::Cipher::ENC_BASE64_NO_LF);
    } catch (...) {
        return std::string();
    }
}

std::string newSecretSalt()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

} // namespace Ombrix::Sync
