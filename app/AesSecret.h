#pragma once

#include <string>

namespace Ombrix::Sync {

// The stored form of a secret where no Secret Service answers: AES-256-CBC under a key and an
// initialisation vector derived from a salt that is stored beside it. This hides the secret from
// a casual look at the files; the files' owner-only permissions are what protects it.
//
// Base64 of the cipher text; empty text on any error.
std::string encryptAES(const std::string& text, const std::string& salt);
// The plain text of encryptAES's output under the same salt; empty text on any error (a wrong
// salt, damaged text). Never throws.
std::string decryptAES(const std::string& text, const std::string& salt);
// A fresh salt: a random UUID in text form.
std::string newSecretSalt();

} // namespace Ombrix::Sync
