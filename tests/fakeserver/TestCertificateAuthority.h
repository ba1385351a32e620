#pragma once

#include <string>
#include <vector>

// A throw-away certificate authority for tests, minted with the `openssl` command into a folder
// the caller owns (and removes). Certificates are valid for two days.
class TestCertificateAuthority {
public:
    struct Issued {
        std::string certificateFile;
        std::string privateKeyFile;
        std::string combinedFile; // certificate followed by its key, in one PEM file
    };

    explicit TestCertificateAuthority(std::string folder, const std::string& commonName = "Ombrix Test CA");

    const std::string& certificateFile() const { return m_certificateFile; }
    // A server certificate for `hostName` ("localhost" also names 127.0.0.1).
    Issued issueServerCertificate(const std::string& hostName);
    // A client certificate; with a pass phrase its key is stored encrypted.
    Issued issueClientCertificate(const std::string& commonName, const std::string& passphrase = std::string());

    // Runs `openssl` with the arguments in `folder`; throws std::runtime_error with its output on failure.
    static void runOpenssl(const std::vector<std::string>& args, const std::string& folder);

private:
    Issued issue(const std::string& stem, const std::string& commonName, const std::string& extensions,
                 const std::string& passphrase);

    std::string m_folder;
    std::string m_certificateFile;
    std::string m_keyFile;
};
